/*
 * Writes and removes the udev rule file below a chosen root, and runs external programs without a
 * shell. write_rule goes through a temporary file in the rule's own folder so that the final
 * rename replaces the rule in a single step. remove_rule tells an absent rule apart from a real
 * failure. run_program and run_program_quietly share one spawn-and-wait routine, which also runs
 * the argument vectors from reload_commands.
 */
#include "udev.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace orvik::cli::udev {

namespace fs = std::filesystem;

namespace {

// Turns an errno value into the system's message text.
std::string os_error(int error) { return std::system_category().message(error); }

// Closes a descriptor when it goes out of scope.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

// write() may write fewer bytes than asked for, so the loop goes on from where it stopped; a write
// broken by a signal (EINTR) is tried again.
std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

fs::path rule_path(const fs::path& root) { return root / RULES_DIR / RULE_FILE_NAME; }

std::expected<void, std::string> write_rule(const fs::path& root) {
    const fs::path target = rule_path(root);
    const fs::path dir = target.parent_path();

    std::error_code ec;
    // The error_code overload reports failure instead of throwing; a folder that already exists is
    // not an error.
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));

    // mkstemp opens with O_EXCL and mode 0600 in the rule's own folder, so the rename below
    // stays on one file system and nobody can slip a file or link in under the temporary name.
    std::string temp = (dir / fmt::format(".{}.XXXXXX", RULE_FILE_NAME)).string();
    // mkstemp replaces the XXXXXX in `temp` in place, so `temp` then holds the real name used by
    // unlink and rename.
    FdGuard fd{::mkstemp(temp.data())};
    if (fd.fd < 0) return std::unexpected(fmt::format("cannot create a file in {}: {}", dir.string(), os_error(errno)));

    // Every failure after mkstemp removes the temporary file, so a failed write leaves no stray
    // file in the rules folder.
    auto fail = [&](std::string what) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(what));
    };
    // mkstemp creates the file with mode 0600, and the rule has to be readable by everyone (0644).
    if (::fchmod(fd.fd, 0644) != 0) return fail(fmt::format("cannot set the mode of {}: {}", temp, os_error(errno)));
    if (auto written = write_all(fd.fd, rule_text()); !written)
        return fail(fmt::format("cannot write {}: {}", temp, written.error()));
    // Flushes the content to disk before the rename makes it visible under the rule's name.
    if (::fsync(fd.fd) != 0) return fail(fmt::format("cannot write {}: {}", temp, os_error(errno)));
    if (::close(fd.fd) != 0) {
        // The descriptor is given up even though close failed, so the guard must not close it
        // again.
        fd.fd = -1;
        return fail(fmt::format("cannot write {}: {}", temp, os_error(errno)));
    }
    fd.fd = -1;
    // On one file system, rename replaces an existing rule in a single step.
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(fmt::format("cannot write {}: {}", target.string(), os_error(errno)));
    return {};
}

std::expected<bool, std::string> remove_rule(const fs::path& root) {
    const fs::path target = rule_path(root);
    if (::unlink(target.c_str()) == 0) return true;
    // A missing rule is reported as false rather than as an error; any other unlink failure
    // becomes a message.
    if (errno == ENOENT) return false;
    return std::unexpected(fmt::format("cannot remove {}: {}", target.string(), os_error(errno)));
}

namespace {

// posix_spawnp wants a null-terminated char* array; the const_cast only fits that signature. When
// quiet, standard output goes to /dev/null and standard error is then duplicated from it, so the
// order of the two file actions matters.
ProgramOutcome run(const std::vector<std::string>& argv, bool quiet) {
    // An empty vector would have no argv[0] to look up on PATH.
    if (argv.empty()) return {ProgramOutcome::Kind::Failed, 0, "no program given"};
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (quiet) {
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno; ENOENT means the program was
    // not found on PATH.
    if (rc == ENOENT) return {ProgramOutcome::Kind::NotFound, 0, fmt::format("{} not found", argv[0])};
    if (rc != 0) return {ProgramOutcome::Kind::Failed, 0, fmt::format("cannot run {}: {}", argv[0], os_error(rc))};

    int status = 0;
    // Waits again when a signal interrupts the wait, so the child's status is not lost.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {ProgramOutcome::Kind::Failed, 0, fmt::format("waiting for {}: {}", argv[0], os_error(errno))};
    }
    if (WIFEXITED(status)) return {ProgramOutcome::Kind::Exited, WEXITSTATUS(status), {}};
    if (WIFSIGNALED(status))
        return {ProgramOutcome::Kind::Failed, 0, fmt::format("{} was killed by signal {}", argv[0], WTERMSIG(status))};
    return {ProgramOutcome::Kind::Failed, 0, fmt::format("{} ended abnormally", argv[0])};
}

}  // namespace

ProgramOutcome run_program(const std::vector<std::string>& argv) { return run(argv, false); }

ProgramOutcome run_program_quietly(const std::vector<std::string>& argv) { return run(argv, true); }

// The rules are reloaded first; the trigger then sends change events to hidraw devices so the rule
// reaches mice that are already plugged in.
std::vector<std::vector<std::string>> reload_commands() {
    return {
        {"udevadm", "control", "--reload-rules"},
        {"udevadm", "trigger", "--subsystem-match=hidraw", "--action=change"},
    };
}

}  // namespace orvik::cli::udev
