/*
 * Turns a CLI11 parser tree into plain CommandSpec data for the completion writers. describe
 * recurses from the root, carrying each command's space-joined path and its list of ancestors.
 * Each command gets its own visible options first, then options of ancestors the parser lets
 * through, screened by the keep filter and dropped by name where already known, then its
 * positionals and visible subcommands. all_commands flattens the result depth first.
 */
#include "command_tree.hpp"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "values.hpp"

namespace orvik::completions {

namespace {

// The name of what an option takes: the option text the help shows, without the marks of an
// optional value ("[=VID:PID]"), else its type name.
std::string value_name(const CLI::Option& option) {
    // "[=VID:PID]" becomes "VID:PID". If no text is left, the type name is used instead.
    std::string text = option.get_option_text();
    std::erase_if(text, [](char c) { return c == '[' || c == ']' || c == '='; });
    return text.empty() ? option.get_type_name() : text;
}

OptionSpec describe_option(const CLI::Option& option) {
    OptionSpec spec;
    for (const auto& name : option.get_snames()) spec.names.push_back("-" + name);
    for (const auto& name : option.get_lnames()) spec.names.push_back("--" + name);
    spec.description = option.get_description();
    // A type size of zero marks a flag, which keeps Argument::None. A minimum of zero expected
    // values makes the value optional.
    if (option.get_type_size() != 0)
        spec.argument = option.get_expected_min() == 0 ? OptionSpec::Argument::Optional : OptionSpec::Argument::Required;
    spec.values = values_named(value_name(option));
    // orvik's --simulate is a flag that also takes "=VID:PID"; the parser does not record what.
    if (option.check_lname("simulate") && spec.values.kind == Values::Kind::None) {
        spec.argument = OptionSpec::Argument::Optional;
        spec.values = values_named("VID:PID");
    }
    return spec;
}

bool hidden(const CLI::Option& option) { return option.get_group().empty(); }

// The options of `app` whose names the command does not have yet (its own --help shadows the
// one above it).
void add_options(CommandSpec& spec, const CLI::App& app, const CLI::App* inheriting = nullptr,
                 const InheritedFilter* keep = nullptr) {
    for (const CLI::Option* option : app.get_options()) {
        if (!option->nonpositional() || hidden(*option)) continue;
        // The filter is applied only to inherited options, and only when one was given.
        if (inheriting != nullptr && keep != nullptr && *keep && !(*keep)(*inheriting, *option)) continue;
        OptionSpec described = describe_option(*option);
        // Own options are added first and nearer ancestors before farther ones, so names already
        // present shadow later ones. An option left with no names is dropped entirely.
        std::erase_if(described.names, [&](const std::string& name) {
            return std::ranges::any_of(spec.options, [&](const OptionSpec& known) {
                return std::ranges::find(known.names, name) != known.names.end();
            });
        });
        if (!described.names.empty()) spec.options.push_back(std::move(described));
    }
}

CommandSpec describe_below(const CLI::App& app, const std::string& parent_path,
                           const std::vector<const CLI::App*>& ancestors, const InheritedFilter& keep) {
    CommandSpec spec;
    spec.name = app.get_name();
    spec.path = parent_path.empty() ? spec.name : parent_path + " " + spec.name;
    spec.description = app.get_description();
    add_options(spec, app);
    // Options the parser hands on to the commands above.
    const CLI::App* through = &app;
    // The walk goes nearest ancestor first and stops at the first level that does not fall
    // through, so an option reaches down only through an unbroken chain.
    for (auto it = ancestors.rbegin(); it != ancestors.rend() && through->get_fallthrough(); ++it) {
        add_options(spec, **it, &app, &keep);
        through = *it;
    }
    for (const CLI::Option* option : app.get_options()) {
        if (!option->get_positional()) continue;
        // A positional repeats when it accepts more than one value; its value list is looked up by
        // its name.
        spec.positionals.push_back(PositionalSpec{option->get_name(), option->get_description(),
                                                  option->get_expected_max() > 1, values_named(option->get_name())});
    }
    std::vector<const CLI::App*> below = ancestors;
    below.push_back(&app);
    // An accept-all filter lists every subcommand; entries with an empty name or an empty group
    // are skipped below.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name().empty() || sub->get_group().empty()) continue;  // option groups, hidden
        spec.subcommands.push_back(describe_below(*sub, spec.path, below, keep));
    }
    return spec;
}

void collect(const CommandSpec& command, std::vector<const CommandSpec*>& out) {
    out.push_back(&command);
    for (const auto& sub : command.subcommands) collect(sub, out);
}

}  // namespace

CommandSpec describe(const CLI::App& app, const InheritedFilter& keep) { return describe_below(app, "", {}, keep); }

std::vector<const CommandSpec*> all_commands(const CommandSpec& root) {
    std::vector<const CommandSpec*> out;
    collect(root, out);
    return out;
}

std::string identifier(const std::string& program) {
    std::string id = program;
    // Only '-' is replaced; other characters pass unchanged.
    std::replace(id.begin(), id.end(), '-', '_');
    return id;
}

}  // namespace orvik::completions
