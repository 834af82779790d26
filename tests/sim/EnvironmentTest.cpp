// The failures a person asks of the simulated driver from the environment: BRCAMD_FAIL and
// BRCAMD_DELAY, read at every OpenCamera.
#include <chrono>

#include "tests/sim/SimTestSupport.h"

namespace brcamsim::test {
namespace {

// Environment variables outlive a test, and the next OpenCamera in the process would read them, so
// both are removed after each test.
class EnvironmentTest : public SimTest {
protected:
    void TearDown() override {
        SetEnvironment("BRCAMD_FAIL", nullptr);
        SetEnvironment("BRCAMD_DELAY", nullptr);
        SimTest::TearDown();
    }
};

TEST_F(EnvironmentTest, AnOperationFailsAfterItsCountAndEveryCallAfter) {
    // "@2" lets two calls succeed and fails each one after them. The unknown name in front must
    // not spoil the rest of the list.
    SetEnvironment("BRCAMD_FAIL", "Nonsense@3,TakeRawSnapshot@2");
    OpenedCamera camera("mono");
    ASSERT_NE(camera.get(), nullptr);
    EXPECT_NE(Snapshot(camera).status, 0);
    EXPECT_NE(Snapshot(camera).status, 0);
    EXPECT_EQ(Snapshot(camera).status, 0);
    EXPECT_EQ(Snapshot(camera).status, 0);
    uint16_t colors = 0;
    EXPECT_NE(GetColorArray(camera, &colors), 0);  // other operations are left alone
}

TEST_F(EnvironmentTest, EveryOpenStartsTheCountAgainAndAGoneVariableEndsTheFault) {
    SetEnvironment("BRCAMD_FAIL", "TakeRawSnapshot@1");
    {
        OpenedCamera first("mono");
        EXPECT_NE(Snapshot(first).status, 0);
        EXPECT_EQ(Snapshot(first).status, 0);
    }
    {
        // The first camera used up its one good call, yet this one gets its own.
        OpenedCamera second("mono");
        EXPECT_NE(Snapshot(second).status, 0);
    }
    SetEnvironment("BRCAMD_FAIL", nullptr);
    OpenedCamera third("mono");
    EXPECT_NE(Snapshot(third).status, 0);
    // The second call is the telling one: under "@1" it would have failed.
    EXPECT_NE(Snapshot(third).status, 0);
}

TEST_F(EnvironmentTest, AFailingOpenMeetsTheVeryCallThatReadsIt) {
    SetEnvironment("BRCAMD_FAIL", "OpenCamera");
    EXPECT_EQ(OpenCamera(0), nullptr);
    SetEnvironment("BRCAMD_FAIL", "");
    OpenedCamera camera("mono");
    EXPECT_NE(camera.get(), nullptr);
}

TEST_F(EnvironmentTest, ADelayHoldsEachCallOfItsOperation) {
    // The entry whose value is not a number must not disturb the valid one.
    SetEnvironment("BRCAMD_DELAY", "TakeRawSnapshot=150,GetColorArray=x");
    OpenedCamera camera("mono");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(Snapshot(camera).status, 0);
    // Checked from below only, so a busy machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
}

}  // namespace
}  // namespace brcamsim::test
