// Lookups in the tables that publish a driver mode as a fixed text: each row has the driver's
// number as `mode` (an enum) and the published `text`; every rule of a mode follows from its row.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The row whose text is `text`; null for a text outside the table (such as the empty text
// before a mode was first read or written).
template <class Row, std::size_t N>
const Row* RowWithText(const Row (&rows)[N], const std::string& text) {
    for (const Row& row : rows) {
        if (text == row.text) return &row;
    }
    return nullptr;
}

// The row of a driver mode number; null for a number the table does not know.
template <class Row, std::size_t N, class Number>
const Row* RowWithMode(const Row (&rows)[N], Number number) {
    for (const Row& row : rows) {
        if (static_cast<Number>(row.mode) == number) return &row;
    }
    return nullptr;
}

// The texts in table order: the allowed values of the mode's property.
template <class Row, std::size_t N>
std::vector<std::string> TextsOf(const Row (&rows)[N]) {
    std::vector<std::string> texts;
    for (const Row& row : rows) texts.emplace_back(row.text);
    return texts;
}
