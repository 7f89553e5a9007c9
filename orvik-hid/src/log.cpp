/*
 * Routes library log messages to stderr through spdlog, filtered by target. One process-wide
 * State, guarded by a single mutex, holds the active Filter, a shared stderr sink and one spdlog
 * logger per target, created on its first write. install replaces the filter and sink and drops
 * the cached loggers. Filter::parse reads comma-separated directives, and level_for picks the
 * longest target that equals the name or is followed in it by "::". Callers test enabled before
 * formatting a message and then call write; nothing is emitted until install has made a sink.
 */
#include "orvik/hid/log.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace orvik::log {
namespace {

struct State {
    std::mutex mutex;
    Filter filter;
    std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// A function-local static, so it is built on first use and its construction is thread-safe.
State& state() {
    static State s;
    return s;
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// E.g. "orvik_hid::hotplug" is valid, while "a b" or "a=b" is not.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == ':' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Off maps to spdlog's off, though write returns before logging anything at Off.
spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    case Level::Off: break;
    }
    return spdlog::level::off;
}

}  // namespace

// Case-insensitive: "WARN" gives Warn, but "warning" gives nullopt.
std::optional<Level> parse_level(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "off") return Level::Off;
    if (lower == "error") return Level::Error;
    if (lower == "warn") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    return std::nullopt;
}

std::string_view level_word(Level level) {
    switch (level) {
    case Level::Off: return "off";
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
    }
    return "off";
}

// Empty items, as in "a,,b" or a trailing comma, are skipped silently; other unparsable items go
// to `rejected` when it is given. Directives keep their order, which decides ties in level_for.
Filter Filter::parse(std::string_view text, std::vector<std::string>* rejected) {
    Filter filter;
    while (true) {
        auto comma = text.find(',');
        std::string_view item = trim(text.substr(0, comma));
        if (!item.empty()) {
            auto eq = item.find('=');
            std::optional<Directive> d;
            if (eq == std::string_view::npos) {
                // A bare level sets the default; a bare target enables it completely.
                if (auto level = parse_level(item)) {
                    // A level word is tried before a target, so a bare "debug" sets the default
                    // rather than naming a target called debug.
                    d = Directive{std::nullopt, *level};
                } else if (valid_target(item)) {
                    d = Directive{std::string(item), Level::Trace};
                }
            } else {
                std::string_view target = trim(item.substr(0, eq));
                auto level = parse_level(trim(item.substr(eq + 1)));
                // E.g. " orvik_hid = debug " gives target "orvik_hid" at Debug; a bad level or
                // target drops the whole item.
                if (level && valid_target(target)) d = Directive{std::string(target), *level};
            }
            if (d) {
                filter.directives_.push_back(std::move(*d));
            } else if (rejected) {
                rejected->emplace_back(item);
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return filter;
}

// With "warn,orvik_hid=debug,orvik_hid::hotplug=trace": "orvik_hid::hotplug" gets trace,
// "orvik_hid::x" gets debug, and "orvik_gui" or "orvik_hidx" gets warn from the default; without
// any match the result is Off.
Level Filter::level_for(std::string_view target) const {
    Level level = Level::Off;
    std::size_t best = 0;
    bool matched = false;
    for (const Directive& d : directives_) {
        std::size_t len = 0;
        if (d.target) {
            std::string_view t = *d.target;
            bool match = target == t || (target.starts_with(t) && target.substr(t.size()).starts_with("::"));
            if (!match) continue;
            len = t.size();
        }
        // A default counts as length 0; >= lets a later directive of equal length override an
        // earlier one.
        if (!matched || len >= best) {
            matched = true;
            best = len;
            level = d.level;
        }
    }
    return level;
}

// Any other word, or no style at all, gives Auto.
ColourMode parse_colour_mode(std::optional<std::string_view> style) {
    if (style == "always") return ColourMode::Always;
    if (style == "never") return ColourMode::Never;
    return ColourMode::Auto;
}

// Three or more gives "trace".
std::string_view log_level_for_count(unsigned verbose) {
    switch (verbose) {
    case 0: return "warn";
    case 1: return "info";
    case 2: return "debug";
    default: return "trace";
    }
}

// E.g. verbose 1 gives "orvik_gui=info,orvik_hid=info"; there is no default, so other targets stay
// Off.
std::string default_directive(unsigned verbose) {
    auto word = log_level_for_count(verbose);
    return fmt::format("orvik_gui={},orvik_hid={}", word, word);
}

void install(const Filter& filter, ColourMode colour) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.filter = filter;
    auto mode = colour == ColourMode::Always  ? spdlog::color_mode::always
                : colour == ColourMode::Never ? spdlog::color_mode::never
                                              : spdlog::color_mode::automatic;
    // Every install makes a new sink, and the cached loggers are cleared so each is recreated on
    // it.
    s.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    // Level and target, no time stamp.
    s.sink->set_pattern("[%^%l%$ %n] %v");
    s.loggers.clear();
}

void install_from_environment(unsigned verbose) {
    const char* env = std::getenv("ORVIK_LOG");
    const char* style = std::getenv("ORVIK_LOG_STYLE");
    std::vector<std::string> rejected;
    // A set ORVIK_LOG replaces the verbosity-based directive entirely; only its items are checked
    // for rejects.
    Filter filter = env ? Filter::parse(env, &rejected) : Filter::parse(default_directive(verbose));
    install(filter, parse_colour_mode(style ? std::optional<std::string_view>(style) : std::nullopt));
    // Warnings are printed straight to stderr after install rather than through a logger.
    for (const auto& item : rejected) fmt::print(stderr, "warning: ignoring invalid ORVIK_LOG item '{}'\n", item);
}

bool enabled(std::string_view target, Level level) {
    if (level == Level::Off) return false;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Always false before install has created a sink.
    return s.sink && s.filter.level_for(target) >= level;
}

void write(std::string_view target, Level level, std::string_view message) {
    State& s = state();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(s.mutex);
        // The mutex is released before spdlog is called; the shared_ptr copy keeps the logger
        // alive if install clears the map meanwhile.
        if (!s.sink || s.filter.level_for(target) < level || level == Level::Off) return;
        auto it = s.loggers.find(target);
        if (it == s.loggers.end()) {
            auto created = std::make_shared<spdlog::logger>(std::string(target), s.sink);
            // Trace, because filtering has already been done above.
            created->set_level(spdlog::level::trace);
            it = s.loggers.emplace(std::string(target), std::move(created)).first;
        }
        logger = it->second;
    }
    logger->log(to_spdlog(level), "{}", message);
}

}  // namespace orvik::log
