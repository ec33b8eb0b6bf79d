/*
 * Fills a verdict's form in one pass from left to right, copying the text between the braces and
 * putting a value in place of each name. Names and values are checked against each other both
 * ways, so a mismatch fails instead of printing a wrong line.
 */
#include "verdicts.h"

#include "failure.h"

#include <algorithm>

namespace verdict {

std::string line(std::string_view program, const Verdict &verdict, const Values &values)
{
    std::string text(program);
    text += ": ";
    std::vector<bool> used(values.size(), false);
    for (std::size_t at = 0; at < verdict.form.size();) {
        const auto open = verdict.form.find('{', at);
        text += verdict.form.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at);
        if (open == std::string_view::npos) {
            break;
        }
        const auto close = verdict.form.find('}', open);
        const auto name = verdict.form.substr(open + 1, close - open - 1);
        const auto value =
            std::find_if(values.begin(), values.end(), [&](const auto &pair) { return pair.first == name; });
        if (value == values.end()) {
            harness::fail("no value for {" + std::string(name) + "} of \"" + std::string(verdict.form) + "\"");
        }
        // The scan runs over the form, not over the text built so far, so braces inside a value
        // come out as they are.
        text += value->second;
        used[static_cast<std::size_t>(value - values.begin())] = true;
        at = close + 1;
    }
    // A name given twice in the values fails here too: the search above stops at the first, so the
    // second stays unmarked.
    if (const auto unused = std::find(used.begin(), used.end(), false); unused != used.end()) {
        harness::fail("a value for {" + std::string(values[static_cast<std::size_t>(unused - used.begin())].first) +
                      "}, which \"" + std::string(verdict.form) + "\" does not name");
    }
    return text + "; see \"" + std::string(verdict.row) + "\" in docs/troubleshooting.md";
}

}  // namespace verdict
