// `orvik udev install|uninstall|show`: the rule that lets the local user open Norvel mice.

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.hpp"
#include "command_line.hpp"
#include "udev.hpp"

namespace orvik::cli {

namespace {

// Present while the udev daemon runs.
constexpr std::string_view UDEV_CONTROL_SOCKET = "run/udev/control";

// `--root DIR`, shared by the three subcommands.
struct RootOption {
    // The raw --root text, read only when option shows that --root was given.
    std::string text;
    CLI::Option* option = nullptr;

    // Returns nullopt without --root; an empty --root would give an empty path, which check_root
    // refuses first.
    std::optional<std::filesystem::path> path() const {
        if (option->count() == 0) return std::nullopt;
        return std::filesystem::path(text);
    }
};

// Runs udev::reload_commands in order, treating a udev that is absent or cannot be reached as a
// warning rather than an error.
int reload_udev(Session& session) {
    Environment& env = session.env();
    // In a chroot, a container or an image build there is no udev daemon to tell.
    std::error_code ec;
    // The socket path is looked up below system_root; the error_code overload makes a failed check
    // count as absent instead of throwing.
    if (!std::filesystem::exists(env.system_root / UDEV_CONTROL_SOCKET, ec)) {
        env.err << "warning: udev is not running here; the rule takes effect when it starts\n";
        return EXIT_OK;
    }
    for (const auto& command : udev::reload_commands()) {
        // The command's words joined by spaces, used only in the failure message.
        const std::string shown = fmt::format("{}", fmt::join(command, " "));
        udev::ProgramOutcome outcome = env.run_program(command);
        switch (outcome.kind) {
        // A missing program stops the loop with a warning and success; the remaining commands are
        // not run.
        case udev::ProgramOutcome::Kind::NotFound:
            env.err << fmt::format(
                "warning: {}: udev was not told about the rule; it takes effect when udev next loads its rules, "
                "at the latest after a reboot\n",
                outcome.error);
            return EXIT_OK;
        case udev::ProgramOutcome::Kind::Failed:
            return session.failure(outcome.error);
        case udev::ProgramOutcome::Kind::Exited:
            // Only exit status 0 moves on to the next command; any other status stops with a
            // failure.
            if (outcome.exit_status != 0)
                return session.failure(fmt::format("{} failed with exit status {}", shown, outcome.exit_status));
            break;
        }
    }
    // Printed only after every command exited with 0.
    env.out << "udev rules reloaded; hidraw devices that are plugged in now have been updated\n";
    return EXIT_OK;
}

// Without --root the rule goes to the running system: that needs root, and udev is told.
std::optional<int> refuse_without_root(const std::optional<std::filesystem::path>& root, Session& session,
                                       std::string_view verb) {
    // No refusal with --root or when the effective uid is 0; otherwise session.failure's return
    // becomes the exit status.
    if (root || session.env().effective_uid() == 0) return std::nullopt;
    return session.failure(fmt::format(
        "orvik udev {} needs root to change {}; nothing was changed. Run it with sudo: sudo orvik udev {}", verb,
        udev::rule_path(session.env().system_root).string(), verb));
}

// An empty --root would mean the current folder, without the root check: refuse it.
void check_root(const RootOption& root) {
    // Called from check, so an empty --root is refused before run does anything.
    if (root.option->count() > 0 && root.text.empty()) usage_error("invalid --root: the folder name is empty");
}

class InstallCommand : public Command {
public:
    explicit InstallCommand(std::shared_ptr<RootOption> root) : root_(std::move(root)) {}
    void check(const GlobalOptions&) override { check_root(*root_); }
    int run(Session& session) override {
        const auto root = root_->path();
        if (auto refused = refuse_without_root(root, session, "install")) return *refused;
        // Without --root the rule is written below the running system's root.
        const std::filesystem::path target = root.value_or(session.env().system_root);
        if (auto written = udev::write_rule(target); !written) return session.failure(written.error());
        session.out() << fmt::format("wrote {}\n", udev::rule_path(target).string());
        // udev is told only when the running system was changed, that is without --root.
        return root ? EXIT_OK : reload_udev(session);
    }

private:
    std::shared_ptr<RootOption> root_;
};

class UninstallCommand : public Command {
public:
    explicit UninstallCommand(std::shared_ptr<RootOption> root) : root_(std::move(root)) {}
    void check(const GlobalOptions&) override { check_root(*root_); }
    int run(Session& session) override {
        const auto root = root_->path();
        if (auto refused = refuse_without_root(root, session, "uninstall")) return *refused;
        const std::filesystem::path target = root.value_or(session.env().system_root);
        auto removed = udev::remove_rule(target);
        if (!removed) return session.failure(removed.error());
        // false means the rule was not there: success, and udev is not reloaded.
        if (!*removed) {
            session.out() << fmt::format("{} is not installed; nothing to remove\n",
                                         udev::rule_path(target).string());
            return EXIT_OK;
        }
        session.out() << fmt::format("removed {}\n", udev::rule_path(target).string());
        return root ? EXIT_OK : reload_udev(session);
    }

private:
    std::shared_ptr<RootOption> root_;
};

class ShowCommand : public Command {
public:
    // Prints the rule text only; it needs no root and touches no file.
    int run(Session& session) override {
        session.out() << udev::rule_text();
        return EXIT_OK;
    }
};

}  // namespace

void add_udev_command(Parser& parser) {
    CLI::App* udev_cmd =
        parser.app().add_subcommand("udev", "Manage the udev rule that lets the local user open Norvel mice");
    udev_cmd->require_subcommand(1);
    // One RootOption, registered on the udev command itself, is shared by install and uninstall.
    auto root = std::make_shared<RootOption>();
    root->option =
        udev_cmd->add_option("--root", root->text, "Work below this folder instead of / (no root check, no udevadm)")
            ->type_name("DIR");
    parser.add(*udev_cmd, "install",
               "Write /etc/udev/rules.d/70-orvik.rules and apply it to mice already plugged in (needs root)",
               std::make_shared<InstallCommand>(root));
    parser.add(*udev_cmd, "uninstall", "Remove /etc/udev/rules.d/70-orvik.rules (needs root)",
               std::make_shared<UninstallCommand>(root));
    parser.add(*udev_cmd, "show", "Print the rule", std::make_shared<ShowCommand>());
}

}  // namespace orvik::cli
