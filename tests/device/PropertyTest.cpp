// Property values: conversions, rounding, limits, allowed values, sequences, actions.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "device/Property.h"

namespace {

using dev::FloatProperty;
using dev::IntegerProperty;
using dev::StringProperty;

// Runs the string, float and integer properties through their common base: a value goes in as
// text, real or integer, and the small read helpers bring it back in whichever form a test
// compares. The tests go from conversions and limits to allowed values, then to sequences and the
// action that reports them to a handler. Each test builds its own properties, so stored values do
// not carry over. The process locale is the one shared state, and the fixture that covers it sets
// it back.
std::string TextOf(const dev::PropertyBase& property) {
    std::string text;
    EXPECT_TRUE(property.ReadText(text));
    return text;
}

double RealOf(const dev::PropertyBase& property) {
    // Starts at -1, so a read that returned true without storing a number would not pass for a 0.
    double x = -1;
    EXPECT_TRUE(property.ReadReal(x));
    return x;
}

int32_t IntegerOf(const dev::PropertyBase& property) {
    int32_t n = -1;
    EXPECT_TRUE(property.ReadInteger(n));
    return n;
}

TEST(PropertyTypes, CodesAndInitialState) {
    StringProperty s;
    FloatProperty f;
    IntegerProperty i;
    EXPECT_EQ(s.Type(), 1);
    EXPECT_EQ(f.Type(), 2);
    EXPECT_EQ(i.Type(), 3);
    EXPECT_EQ(TextOf(s), "");
    EXPECT_EQ(TextOf(f), "0.0000");
    EXPECT_EQ(TextOf(i), "0");
    EXPECT_FALSE(i.IsReadOnly());
    EXPECT_TRUE(i.IsPreInit());
    EXPECT_FALSE(i.HasRange());
    EXPECT_FALSE(i.IsSequenceable());
    EXPECT_EQ(i.SequenceCapacity(), 0);
    // Codes 0 and 4 lie just outside the valid 1 to 3; the factory answers them with a null
    // pointer, so a caller with an unchecked code has to test the result.
    EXPECT_EQ(dev::MakeProperty(static_cast<dev::PropertyType>(0)), nullptr);
    EXPECT_EQ(dev::MakeProperty(static_cast<dev::PropertyType>(4)), nullptr);
    EXPECT_EQ(dev::MakeProperty(dev::Float)->Type(), dev::Float);
}

// ---- Float rounding: four decimals, halves away from zero.

struct FloatTextCase {
    const char* input;
    const char* stored;
};

// Each case assigns a text and compares the text read back, which shows parsing, rounding and
// formatting together.
class FloatAssignText : public testing::TestWithParam<FloatTextCase> {};

TEST_P(FloatAssignText, RoundsToFourDecimals) {
    FloatProperty f;
    EXPECT_TRUE(f.AssignText(GetParam().input));
    EXPECT_EQ(TextOf(f), GetParam().stored);
}

// Parsing skips leading blanks and stops at the first character that does not fit, so "1.5e3xyz"
// gives 1500. A text with no number in it is still accepted and stores 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatAssignText,
    testing::Values(FloatTextCase{"0.00005", "0.0001"}, FloatTextCase{"-0.00005", "-0.0001"},
                    FloatTextCase{"12.345678", "12.3457"}, FloatTextCase{"0.00004", "0.0000"},
                    FloatTextCase{"2", "2.0000"}, FloatTextCase{"-0.5", "-0.5000"},
                    FloatTextCase{"1.5e3xyz", "1500.0000"}, FloatTextCase{"  7.25", "7.2500"},
                    FloatTextCase{"abc", "0.0000"}, FloatTextCase{"", "0.0000"}));

TEST(FloatProperty, IntegerAndRealAssignmentsRoundToo) {
    FloatProperty f;
    EXPECT_TRUE(f.AssignReal(0.123456));
    EXPECT_DOUBLE_EQ(RealOf(f), 0.1235);
    EXPECT_TRUE(f.AssignInteger(-3));
    EXPECT_EQ(TextOf(f), "-3.0000");
}

TEST(FloatProperty, RangeCheckRunsOnTheRoundedValue) {
    // Rounding comes before the comparison with the limits: 1.00004 becomes 1.0000 and passes a
    // high limit of 1, although the raw value lies above it.
    FloatProperty f;
    ASSERT_TRUE(f.AssignRange(0, 1));
    EXPECT_TRUE(f.AssignText("1.00004"));
    EXPECT_EQ(TextOf(f), "1.0000");
    EXPECT_TRUE(f.AssignText("0.5"));
    EXPECT_FALSE(f.AssignText("1.00006"));  // rounds to 1.0001
    EXPECT_FALSE(f.AssignReal(-0.00005));   // rounds to -0.0001
    EXPECT_FALSE(f.AssignInteger(2));
    // The refused assignments leave the last accepted value in place. The two writes after this
    // show that both limits belong to the range.
    EXPECT_EQ(TextOf(f), "0.5000");
    EXPECT_TRUE(f.AssignText("0"));
    EXPECT_TRUE(f.AssignText("1"));
}

TEST(FloatProperty, LimitsMoveInward) {
    FloatProperty f;
    // The low limit rounds up and the high limit rounds down to four decimals, 0.00014 to 0.0002
    // and 0.99996 to 0.9999, so a value inside the stored limits is also inside the requested
    // ones.
    EXPECT_TRUE(f.AssignRange(0.00014, 0.99996));
    EXPECT_DOUBLE_EQ(f.RangeLow(), 0.0002);
    EXPECT_DOUBLE_EQ(f.RangeHigh(), 0.9999);
}

TEST(FloatProperty, LimitsThatCrossAfterMovingAreRefused) {
    FloatProperty f;
    // Low moves up and high moves down until low is above high. The call then fails and leaves the
    // property without a range, both limits reading 0.
    EXPECT_FALSE(f.AssignRange(0.00001, 0.00009));  // 0.0001 and 0.0
    EXPECT_FALSE(f.HasRange());
    EXPECT_EQ(f.RangeLow(), 0.0);
    EXPECT_EQ(f.RangeHigh(), 0.0);
    EXPECT_TRUE(f.AssignText("5"));  // no limits in force
}

TEST(FloatProperty, ReadIntegerTruncatesAndSaturates) {
    FloatProperty f;
    // Reading as an integer drops the fraction instead of rounding, toward zero for either sign.
    // Values beyond 32 bits stop at the nearest end, and NaN reads as 0.
    f.AssignReal(3.9);
    EXPECT_EQ(IntegerOf(f), 3);
    f.AssignReal(-3.9);
    EXPECT_EQ(IntegerOf(f), -3);
    f.AssignReal(1e12);
    EXPECT_EQ(IntegerOf(f), std::numeric_limits<int32_t>::max());
    f.AssignReal(-1e12);
    EXPECT_EQ(IntegerOf(f), std::numeric_limits<int32_t>::min());
    f.AssignText("nan");
    EXPECT_EQ(IntegerOf(f), 0);
}

TEST(FloatProperty, HugeValuesStayWithinTheTextBuffer) {
    FloatProperty f;
    // 1e300 has 301 digits before the decimal point, far more than the text that is read back may
    // hold.
    f.AssignReal(1e300);
    EXPECT_LE(TextOf(f).size(), 59u);
}

// Texts to numbers and back as the "C" locale writes them, also after the process (a Python
// script, a host) set a locale that writes numbers with a comma.
const char* const kNumberTexts[] = {"2.5", "  -3.25e2x", "+1e999",    "-1e-999", "abc",
                                    "",    "inf",        "-Infinity", ".5",      "5.",
                                    "+-3", "1e",         "1,5",       "\t7.75\n"};

class NumberTexts : public testing::Test {
protected:
    // What strtod reads in the "C" locale, the test's own at the start.
    void SetUp() override {
        // The expected values have to be taken here, before a test switches the locale, because
        // strtod itself follows the locale. They are kept in the order of kNumberTexts and matched
        // by index.
        for (const char* text : kNumberTexts) cLocaleValues.push_back(std::strtod(text, nullptr));
    }
    // setlocale acts on the whole process, so without this a decimal comma would stay in force for
    // later tests. It also runs after a skip or a failed assertion.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    void ExpectTheCLocalesTexts() const {
        // Hexadecimal numbers, which strtod also reads, are not read.
        for (std::size_t i = 0; i < std::size(kNumberTexts); ++i) {
            SCOPED_TRACE(kNumberTexts[i]);
            EXPECT_EQ(dev::ParseReal(kNumberTexts[i]), cLocaleValues[i]);
        }
        // NaN is unequal even to itself, so it cannot go through the equality loop above.
        EXPECT_TRUE(std::isnan(dev::ParseReal("nan")));
        EXPECT_EQ(dev::FixedText(2.5, 4), "2.5000");
        // -0.125 is exact in binary and so a true tie; it goes to the even digit, -0.12, unlike
        // float property assignment, which rounds halves away from zero.
        EXPECT_EQ(dev::FixedText(-0.125, 2), "-0.12");
        EXPECT_EQ(dev::SignificantText(0.25, 2), "0.25");
        // With two significant digits, an exponent of 3 is too large for plain notation, so the
        // text switches to scientific form as printf's %g does.
        EXPECT_EQ(dev::SignificantText(1234.0, 2), "1.2e+03");
        FloatProperty f;
        EXPECT_TRUE(f.AssignText("2.5"));
        EXPECT_EQ(TextOf(f), "2.5000");
        StringProperty s;
        EXPECT_TRUE(s.AssignReal(0.5));
        EXPECT_EQ(TextOf(s), "0.5");
    }

    std::vector<double> cLocaleValues;
};

TEST_F(NumberTexts, AreTheCLocales) { ExpectTheCLocalesTexts(); }

TEST_F(NumberTexts, StayTheCLocalesUnderALocaleWithADecimalComma) {
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (scripts/setup installs it)";
    }
    // With a decimal comma, strtod stops at the '.' and returns 2. This proves the locale took
    // effect; otherwise the checks below would pass without testing anything.
    ASSERT_EQ(std::strtod("2.5", nullptr), 2.0) << "the locale reads '.' as the C locale does";
    ExpectTheCLocalesTexts();
}

// ---- Integer property.

struct IntegerTextCase {
    const char* input;
    int32_t stored;
};

class IntegerAssignText : public testing::TestWithParam<IntegerTextCase> {};

TEST_P(IntegerAssignText, ParsesLikeAtol) {
    IntegerProperty i;
    EXPECT_TRUE(i.AssignText(GetParam().input));
    EXPECT_EQ(IntegerOf(i), GetParam().stored);
}

// Digits are read up to the first other character, so "3.9" gives 3. Numbers too large for 32 bits
// stop at the limit instead of wrapping, even the last one, which would not fit 64 bits either.
INSTANTIATE_TEST_SUITE_P(Cases, IntegerAssignText,
                         testing::Values(IntegerTextCase{"12abc", 12}, IntegerTextCase{"abc", 0},
                                         IntegerTextCase{"  -42", -42}, IntegerTextCase{"+7", 7},
                                         IntegerTextCase{"3.9", 3}, IntegerTextCase{"", 0},
                                         IntegerTextCase{"2147483647", 2147483647},
                                         IntegerTextCase{"99999999999", 2147483647},
                                         IntegerTextCase{"-99999999999",
                                                         std::numeric_limits<int32_t>::min()},
                                         IntegerTextCase{"999999999999999999999999", 2147483647}));

TEST(IntegerProperty, RealsTruncateTowardZero) {
    IntegerProperty i;
    EXPECT_TRUE(i.AssignReal(-3.9));
    EXPECT_EQ(IntegerOf(i), -3);
    EXPECT_TRUE(i.AssignReal(3.9));
    EXPECT_EQ(TextOf(i), "3");
    EXPECT_DOUBLE_EQ(RealOf(i), 3.0);
}

TEST(IntegerProperty, HugeRealsSaturateBeforeTheRangeCheck) {
    IntegerProperty i;
    EXPECT_TRUE(i.AssignReal(1e20));
    EXPECT_EQ(IntegerOf(i), std::numeric_limits<int32_t>::max());
    EXPECT_TRUE(i.AssignReal(-1e20));
    EXPECT_EQ(IntegerOf(i), std::numeric_limits<int32_t>::min());
    EXPECT_TRUE(i.AssignReal(std::nan("")));
    EXPECT_EQ(IntegerOf(i), 0);

    ASSERT_TRUE(i.AssignRange(0, 10));
    // 10.7 is cut to 10 before the range check and so passes the high limit.
    EXPECT_TRUE(i.AssignReal(10.7));
    EXPECT_EQ(IntegerOf(i), 10);
    // 1e20 saturates to 2147483647, which is still above 10, so it is refused; values are not
    // pulled in to the property's own limits.
    EXPECT_FALSE(i.AssignReal(1e20));
    EXPECT_FALSE(i.AssignReal(-0.5e20));
    EXPECT_FALSE(i.AssignText("99999999999"));
    EXPECT_FALSE(i.AssignInteger(11));
    EXPECT_FALSE(i.AssignInteger(-1));
    EXPECT_EQ(IntegerOf(i), 10);
    EXPECT_TRUE(i.AssignInteger(0));
}

TEST(IntegerProperty, EqualLimitsAreRefused) {
    IntegerProperty i;
    // The low limit must be strictly below the high one; a range of a single value does not count.
    EXPECT_FALSE(i.AssignRange(5, 5));
    EXPECT_FALSE(i.HasRange());
    EXPECT_EQ(i.RangeLow(), 0.0);
    EXPECT_EQ(i.RangeHigh(), 0.0);
}

TEST(PropertyLimits, RefusedWhileAllowedValuesExist) {
    IntegerProperty i;
    i.AddAllowedValue("1");
    // Refused even though the allowed value 1 lies within 0 to 10: the mere presence of allowed
    // values rules out limits.
    EXPECT_FALSE(i.AssignRange(0, 10));
    EXPECT_FALSE(i.HasRange());
    EXPECT_EQ(i.RangeLow(), 0.0);
    FloatProperty f;
    f.AddAllowedValue("1.0000");
    EXPECT_FALSE(f.AssignRange(0, 10));
}

TEST(PropertyLimits, AcceptedLimitsAreReported) {
    IntegerProperty i;
    EXPECT_TRUE(i.AssignRange(-2, 8));
    EXPECT_TRUE(i.HasRange());
    EXPECT_EQ(i.RangeLow(), -2.0);
    EXPECT_EQ(i.RangeHigh(), 8.0);
    // Dropping the range also clears the stored limits, and 100 is then accepted although it is
    // above the former high of 8.
    i.DisableRange();
    EXPECT_EQ(i.RangeHigh(), 0.0);
    EXPECT_TRUE(i.AssignInteger(100));
}

// ---- String property.

TEST(StringProperty, NumbersBecomeText) {
    StringProperty s;
    EXPECT_TRUE(s.AssignReal(1234.5));
    // Only two significant digits are kept, so a real stored as text can lose precision: 1234.5
    // would read back as 1200.
    EXPECT_EQ(TextOf(s), "1.2e+03");
    EXPECT_TRUE(s.AssignReal(0.25));
    EXPECT_EQ(TextOf(s), "0.25");
    EXPECT_TRUE(s.AssignInteger(-7));
    EXPECT_EQ(TextOf(s), "-7");
}

TEST(StringProperty, TextReadsAsNumbers) {
    StringProperty s;
    // The text is kept as given and converted only on reading, with the same rules for trailing
    // characters and saturation as the numeric properties.
    s.AssignText("12abc");
    EXPECT_EQ(IntegerOf(s), 12);
    EXPECT_DOUBLE_EQ(RealOf(s), 12.0);
    s.AssignText("2.5x");
    EXPECT_DOUBLE_EQ(RealOf(s), 2.5);
    s.AssignText("99999999999");
    EXPECT_EQ(IntegerOf(s), std::numeric_limits<int32_t>::max());
    // A null pointer counts as empty text and replaces the earlier value.
    s.AssignText(static_cast<const char*>(nullptr));
    EXPECT_EQ(TextOf(s), "");
}

TEST(StringProperty, NeverTakesLimits) {
    StringProperty s;
    EXPECT_FALSE(s.AssignRange(0, 10));
    EXPECT_FALSE(s.HasRange());
    EXPECT_EQ(s.RangeHigh(), 0.0);
}

// ---- Allowed values.

TEST(AllowedValues, EmptySetAllowsAnything) {
    StringProperty s;
    EXPECT_TRUE(s.IsAllowed("anything"));
    EXPECT_TRUE(s.IsAllowed(""));
}

TEST(AllowedValues, ExactBytesOnly) {
    StringProperty s;
    s.AddAllowedValue("On");
    EXPECT_TRUE(s.IsAllowed("On"));
    EXPECT_FALSE(s.IsAllowed("on"));
    EXPECT_FALSE(s.IsAllowed("On "));
    EXPECT_FALSE(s.IsAllowed("O"));
}

TEST(AllowedValues, KeptOnceInByteOrder) {
    StringProperty s;
    for (const char* v : {"b", "a", "B", "ab", "a", "\xe9", "1"}) s.AddAllowedValue(v);
    // Bytes compare as unsigned, so 0xE9 sorts last rather than first, and "a" comes before the
    // longer "ab".
    std::vector<std::string> expected{"1", "B", "a", "ab", "b", "\xe9"};
    EXPECT_EQ(s.AllowedValues(), expected);
    s.ClearAllowedValues();
    EXPECT_TRUE(s.AllowedValues().empty());
}

// ---- Sequences and actions.

struct Recorder {
    // Notes each call and returns the preset status, so a test can check both what reached the
    // handler and what came back.
    int Handle(dev::PropertyBase* property, dev::ActionKind kind) {
        lastProperty = property;
        kinds.push_back(kind);
        return status;
    }
    dev::PropertyBase* lastProperty = nullptr;
    std::vector<dev::ActionKind> kinds;
    int status = 0;
};

TEST(Action, CallsTheHandlerWithPropertyAndKind) {
    Recorder recorder;
    recorder.status = 10401;
    dev::Action<Recorder> action(&recorder, &Recorder::Handle);
    IntegerProperty i;
    EXPECT_EQ(action.Invoke(&i, dev::AfterWrite), 10401);
    EXPECT_EQ(recorder.lastProperty, &i);
    ASSERT_EQ(recorder.kinds.size(), 1u);
    EXPECT_EQ(recorder.kinds[0], dev::AfterWrite);
}

TEST(Sequence, CapacityZeroRefusesButKeepsTheValue) {
    IntegerProperty i;
    EXPECT_EQ(i.AppendToSequence("1"), dev::kSequenceTooLarge);
    // The error does not undo the append: the value is stored anyway and stays until
    // EmptySequence.
    EXPECT_EQ(i.SequenceValues(), std::vector<std::string>{"1"});
    EXPECT_EQ(i.EmptySequence(), 0);
    EXPECT_TRUE(i.SequenceValues().empty());
}

TEST(Sequence, CapacityMakesThePropertySequenceable) {
    StringProperty s;
    s.AssignSequenceCapacity(2);
    EXPECT_TRUE(s.IsSequenceable());
    EXPECT_EQ(s.SequenceCapacity(), 2);
    EXPECT_EQ(s.AppendToSequence("a"), 0);
    EXPECT_EQ(s.AppendToSequence("b"), 0);
    EXPECT_EQ(s.AppendToSequence("c"), dev::kSequenceTooLarge);
    // The third value went over the capacity of 2, yet it is counted too; the return code, not the
    // size, tells that the sequence is too long.
    EXPECT_EQ(s.SequenceValues().size(), 3u);
    s.AssignSequenceCapacity(0);
    EXPECT_FALSE(s.IsSequenceable());
}

TEST(Sequence, LoadedNotificationRunsTheAction) {
    IntegerProperty i;
    EXPECT_EQ(i.NotifySequenceLoaded(), 0);  // no action
    Recorder recorder;
    recorder.status = 12;
    // The property takes ownership of the action, while the recorder still belongs to the test.
    i.AttachAction(std::make_unique<dev::Action<Recorder>>(&recorder, &Recorder::Handle));
    EXPECT_EQ(i.NotifySequenceLoaded(), 12);
    // Both notifications reach the same handler and pass its status on unchanged; only the kind
    // tells them apart.
    EXPECT_EQ(i.ApplyAfterWrite(), 12);
    ASSERT_EQ(recorder.kinds.size(), 2u);
    EXPECT_EQ(recorder.kinds[0], dev::SequenceLoaded);
    EXPECT_EQ(recorder.kinds[1], dev::AfterWrite);
    EXPECT_EQ(recorder.lastProperty, &i);
}

}  // namespace
