// orvik-completions OUTPUT_DIR: writes the bash, zsh and fish completions of orvik (and of
// orvik-gui, when it is built) from their command lines, where each shell looks for them:
//
//   bash/PROGRAM   zsh/_PROGRAM   fish/PROGRAM.fish
//
// and `words`, one "PROGRAM WORD" line per subcommand and option, which the package test looks for
// in the completions and the man pages.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_tree.hpp"
#include "command_line.hpp"
#include "writers.hpp"
#ifdef ORVIK_COMPLETIONS_GUI
// Both programs name their command-line header cli.hpp.
#include "orvik-gui/src/cli.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using orvik::completions::CommandSpec;

bool write_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "orvik-completions: cannot write " << path.string() << "\n";
        return false;
    }
    return true;
}

void add_words(const CommandSpec& root, std::set<std::string>& words) {
    for (const CommandSpec* command : orvik::completions::all_commands(root)) {
        if (command != &root) words.insert(root.name + " " + command->name);
        for (const auto& option : command->options)
            for (const auto& name : option.names) words.insert(root.name + " " + name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orvik-completions OUTPUT_DIR\n";
        return 2;
    }
    const fs::path out = argv[1];

    std::vector<CommandSpec> programs;
    // A command that works on no mouse refuses the -d that the parser lets through to it.
    const auto orvik_parser = orvik::cli::build_parser("orvik");
    programs.push_back(orvik::completions::describe(
        orvik_parser->app(), [&](const CLI::App& command, const CLI::Option& inherited) {
            const orvik::cli::Command* own = orvik_parser->command_of(command);
            return !(inherited.check_lname("device") && own != nullptr && !own->takes_device());
        }));
#ifdef ORVIK_COMPLETIONS_GUI
    orvik::gui::OptionTexts texts;
    programs.push_back(orvik::completions::describe(*orvik::gui::build_parser("orvik-gui", texts)));
#endif

    bool ok = true;
    std::set<std::string> words;
    for (const auto& program : programs) {
        ok &= write_file(out / "bash" / program.name, orvik::completions::bash_script(program));
        ok &= write_file(out / "zsh" / ("_" + program.name), orvik::completions::zsh_script(program));
        ok &= write_file(out / "fish" / (program.name + ".fish"), orvik::completions::fish_script(program));
        add_words(program, words);
    }
    std::string listing;
    for (const auto& word : words) listing += word + "\n";
    ok &= write_file(out / "words", listing);
    return ok ? 0 : 1;
}
