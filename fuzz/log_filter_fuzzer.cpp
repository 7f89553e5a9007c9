// The ORVIK_LOG directive parser on arbitrary text: it never crashes, every non-empty item is
// either taken or reported, a parsed filter written back out parses to the same filter, and
// level_for agrees with the matching rule (a target covers itself and its "::" children, the
// longest match wins, a later directive wins a tie, unmatched targets are off).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "check.hpp"
#include "orvik/hid/log.hpp"

using orvik::log::Directive;
using orvik::log::Filter;
using orvik::log::Level;

namespace {

std::string render(const std::vector<Directive>& directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += ',';
        if (d.target) out += *d.target + "=";
        out += orvik::log::level_word(d.level);
    }
    return out;
}

Level reference_level(const std::vector<Directive>& directives, std::string_view target) {
    Level level = Level::Off;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& d : directives) {
        std::size_t len = 0;
        if (d.target) {
            const std::string& t = *d.target;
            const bool covers = target == t || (target.size() > t.size() + 1 && target.substr(0, t.size()) == t &&
                                                target.substr(t.size(), 2) == "::");
            if (!covers) continue;
            len = t.size();
        }
        if (!matched || len >= best) {
            matched = true;
            best = len;
            level = d.level;
        }
    }
    return level;
}

std::size_t non_empty_items(std::string_view text) {
    std::size_t count = 0;
    while (true) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (!item.empty()) ++count;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvik::fuzz::keep_report_stream();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    const std::string text = fdp.ConsumeRandomLengthString(512);

    std::vector<std::string> rejected;
    const Filter filter = Filter::parse(text, &rejected);
    const auto& directives = filter.directives();

    FUZZ_CHECK(directives.size() + rejected.size() == non_empty_items(text),
               fmt::format("'{}': {} taken + {} rejected items", text, directives.size(), rejected.size()));
    for (const auto& item : rejected) FUZZ_CHECK(!item.empty(), text);
    for (const auto& d : directives) {
        FUZZ_CHECK(!d.target || (!d.target->empty() && d.target->find_first_of(",= \t") == std::string::npos),
                   fmt::format("'{}': target '{}'", text, d.target.value_or("")));
    }

    // Written back out and parsed again: the same directives, nothing rejected.
    const std::string rendered = render(directives);
    std::vector<std::string> rejected_again;
    const Filter again = Filter::parse(rendered, &rejected_again);
    FUZZ_CHECK(again.directives() == directives, fmt::format("'{}' re-rendered as '{}' parses differently", text, rendered));
    FUZZ_CHECK(rejected_again.empty(), fmt::format("'{}' re-rendered as '{}' loses items", text, rendered));

    // Targets to ask about: the application's own, each directive's target, its children and
    // near misses, and a few fuzzer-chosen names.
    std::vector<std::string> probes{"orvik_gui", "orvik_hid", "orvik_hid::transport", "", "orvik", "other"};
    for (const auto& d : directives) {
        if (!d.target) continue;
        probes.push_back(*d.target);
        probes.push_back(*d.target + "::child");
        probes.push_back(*d.target + "_sibling");
        probes.push_back(*d.target + ":");
        probes.push_back(d.target->substr(0, d.target->size() / 2));
    }
    for (int i = 0; i < 4 && fdp.remaining_bytes() > 0; ++i) probes.push_back(fdp.ConsumeRandomLengthString(64));

    for (const auto& target : probes) {
        const Level got = filter.level_for(target);
        const Level want = reference_level(directives, target);
        FUZZ_CHECK(got == want, fmt::format("'{}': level_for('{}') = {}, expected {}", text, target,
                                            orvik::log::level_word(got), orvik::log::level_word(want)));
        FUZZ_CHECK(again.level_for(target) == got, fmt::format("'{}' vs '{}' for '{}'", text, rendered, target));
    }
    return 0;
}
