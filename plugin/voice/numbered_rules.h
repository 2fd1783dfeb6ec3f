// Rule tables kept in ascending rule number: a driver runs the rules numbered first to
// last by visiting only those, not by testing every rule of its table.
#pragma once

#include <algorithm>
#include <cstddef>

namespace kiro {

// Calls rule.apply(args...) for every rule of the table numbered first to last, in order.
template <typename NumberedRule, std::size_t N, typename... Args>
void runNumberedRules(const NumberedRule (&rules)[N], int first, int last, Args&... args) {
    const auto byNumber = [](const NumberedRule& rule, int number) { return rule.number < number; };
    for (const NumberedRule* rule = std::lower_bound(rules, rules + N, first, byNumber);
         rule != rules + N && rule->number <= last; ++rule) {
        rule->apply(args...);
    }
}

// Whether the table's numbers ascend, as runNumberedRules needs.
template <typename NumberedRule, std::size_t N>
constexpr bool numbersAscend(const NumberedRule (&rules)[N]) {
    for (std::size_t i = 1; i < N; ++i) {
        if (rules[i].number <= rules[i - 1].number) return false;
    }
    return true;
}

} // namespace kiro
