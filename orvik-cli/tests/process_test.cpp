// The `orvik` program as a process: exit statuses, standard output and error, --simulate, and
// the root check of `udev install` for a real unprivileged user.

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "json_output.hpp"

extern char** environ;

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::ScratchDir;

using test::read_file;

// This process's environment with XDG_RUNTIME_DIR set to `runtime`: each run then has simulated
// mice of its own unless the command sets the variable itself (`env XDG_RUNTIME_DIR=… orvik …`).
std::vector<std::string> environment_with_runtime(const fs::path& runtime) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) out.emplace_back(*entry);
    out.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    return out;
}

// Runs `argv` (found on PATH unless it is a path) with standard output and error in files.
RunResult spawn(const std::vector<std::string>& argv) {
    ScratchDir scratch;
    const std::vector<std::string> environment = environment_with_runtime(scratch.path());
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out_path = (scratch.path() / "out").string();
    const std::string err_path = (scratch.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The output files are opened first; then a folder that any user may stand in.
    posix_spawn_file_actions_addchdir_np(&actions, "/");

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    RunResult r;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        r.err = "spawn failed";
        return r;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

RunResult orvik(std::vector<std::string> args) {
    args.insert(args.begin(), ORVIK_BINARY);
    return spawn(args);
}

// Runs that spawn the program by themselves get a runtime folder of this test program's own, so
// that no simulated mouse of the user's demo (or of another test) comes in.
class OwnRuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<ScratchDir>();
        ::setenv("XDG_RUNTIME_DIR", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<ScratchDir> folder_;
};
[[maybe_unused]] const auto* const own_runtime_folder = ::testing::AddGlobalTestEnvironment(new OwnRuntimeFolder);

struct ProcessCase {
    std::vector<std::string> args;
    int status;
    std::string_view out;  // part of standard output
    std::string_view err;  // part of standard error; empty: none at all
};

TEST(OrvikProcess, ExitStatusesAndMessagesOnTheDemoBus) {
    const ProcessCase cases[] = {
        {{"--simulate", "info"}, 0, "Model         Norvel Garnet Ultimate (Receiver)\n", {}},
        {{"info", "--simulate=1532:00a3"}, 0, "Norvel Flint", {}},
        {{"--simulate", "set", "dpi", "1600"}, 0, "Norvel Garnet Ultimate (Receiver): DPI set to 1600\n", {}},
        {{"--simulate", "-vv", "set", "effect", "static", "#00ff00"}, 0, "effect of Logo set to Static",
         "[debug orvik_hid::transport] opening Norvel device 1532:0088 interface 0"},
        {{"--simulate", "devices"}, 0, "1532:0088  interface 0", {}},
        {{"--simulate", "set", "dpi", "70000"}, 2, "", "error: invalid DPI: 70000 is out of range (0 to 65535)\nUsage: orvik set dpi"},
        {{"--simulate", "set", "dpi", "30000"}, 2, "",
         "error: DPI 30000 is out of range for Norvel Garnet Ultimate (Receiver): 100 to 26000\nUsage: orvik set dpi"},
        {{"--simulate", "set", "threshold", "101"}, 2, "",
         "error: low-battery threshold 101 is out of range: 0 to 100\nUsage: orvik set threshold"},
        {{"udev", "install", "--root", ""}, 2, "", "error: invalid --root: the folder name is empty\nUsage: orvik udev install"},
        {{"--simulate", "info", "-d", "046d:c077"}, 2, "", "error: invalid --device: 046d:c077 is not a supported model\n"},
        {{"-d", "1532:9999", "info"}, 2, "", "error: invalid --device: 1532:9999 is not a supported model\n"},
        {{"--simulate=1532:9999", "info"}, 2, "", "invalid --simulate: 1532:9999 is not a supported model"},
        {{"--simulate", "info", "-d", "1532:00a3"}, 1, "", "error: no Norvel device with VID:PID 1532:00a3 found on this system\n"},
        {{"--simulate=1532", "info"}, 2, "", "invalid --simulate: invalid argument: expected VID:PID"},
        {{"models"}, 0, "1532:00c1  Norvel Spinel V3 Pro (Wireless)", {}},
        {{"--simulate", "battery"}, 0, "Norvel Garnet Ultimate (Receiver): 80 %, charging\n", {}},
        {{"--simulate=1532:00a3", "battery"}, 1, "", "error: no supported Norvel mouse with a battery found\n"},
        // The Bluetooth model hangs on the Bluetooth bus, where its one node has no interface number.
        {{"--simulate=1532:0095", "battery"}, 0, "Norvel Quartz V2 (Bluetooth): 80 %, charging\n", {}},
        {{"--simulate=1532:0095", "devices"}, 0, "Norvel Quartz V2 (Bluetooth)  1532:0095  Bluetooth  /", {}},
        {{"--simulate=1532:0095", "info"}, 0, "Model         Norvel Quartz V2 (Bluetooth)\n", {}},
        {{"--simulate=1532:0088,1532:0001", "devices"}, 2, "", "invalid --simulate: 1532:0001 is not a supported model"},
        {{"--simulate=1532:0088,", "devices"}, 2, "", "invalid --simulate: invalid argument: expected VID:PID"},
        {{"--simulate", "battery", "--watch=9"}, 2, "", "error: invalid --watch: 9 seconds is too often; at least 10\n"},
        // Each run here is a fresh demo, with no note of the effect set above (see the test below).
        {{"--simulate", "save", "-"}, 0, "\"vid_pid\": \"1532:0088\"", {}},
        {{"--simulate", "load"}, 2, "", "FILE is required"},
        {{"--version"}, 0, "orvik ", {}},
        {{"set", "--help"}, 0, "Usage: orvik set [OPTIONS] SUBCOMMAND", {}},
        // A bare orvik shows what it does.
        {{}, 0, "Usage: orvik [OPTIONS] SUBCOMMAND", {}},
    };
    for (const ProcessCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "orvik " << testing::PrintToString(c.args));
        RunResult r = orvik(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(OrvikProcess, SimulateTakesSeveralModelsOneMouseEach) {
    const std::string models = "--simulate=1532:0088,1532:0084,1532:0095";
    RunResult devices = orvik({models, "devices"});
    ASSERT_EQ(devices.status, 0) << devices.err;
    // In catalog order, as on a real machine.
    std::vector<std::string> names;
    std::istringstream lines(devices.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find("  ")));
    EXPECT_EQ(names, (std::vector<std::string>{"Norvel Garnet Ultimate (Receiver)", "Norvel Jasper V2",
                                               "Norvel Quartz V2 (Bluetooth)"}));

    RunResult set = orvik({models, "set", "-d", "1532:0084", "dpi", "800"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Norvel Jasper V2: DPI set to 800\n");

    // The mice with a battery, each on its own line.
    RunResult battery = orvik({models, "battery"});
    EXPECT_EQ(battery.status, 0) << battery.err;
    EXPECT_EQ(battery.out,
              "Norvel Garnet Ultimate (Receiver): 80 %, charging\nNorvel Quartz V2 (Bluetooth): 80 %, charging\n");
}

TEST(OrvikProcess, JsonOutputsParse) {
    RunResult info = orvik({"info", "--json", "--simulate"});
    ASSERT_EQ(info.status, 0) << info.err;
    Json v = Json::parse(info.out);
    EXPECT_EQ(v.at("vid_pid").get<std::string>(), "1532:0088");
    EXPECT_EQ(v.at("serial").get<std::string>(), "PM2317H04182");
    EXPECT_EQ(v.at("battery").at("level").get<std::int64_t>(), 80);
    EXPECT_TRUE(v.at("battery").at("charging").get<bool>());

    RunResult models = orvik({"models", "--json"});
    ASSERT_EQ(models.status, 0) << models.err;
    EXPECT_EQ(Json::parse(models.out).size(), 111u);
}

// `battery --watch` runs until it is told to stop, then ends with status 0.
TEST(OrvikProcess, BatteryWatchStopsCleanlyOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {ORVIK_BINARY, "--simulate", "battery", "--watch", nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, ORVIK_BINARY, &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The first line says the watch is running, with its signals blocked and taken in its wait.
        std::string first;
        for (char c = 0; ::read(out[0], &c, 1) == 1 && c != '\n';) first += c;
        EXPECT_EQ(first, "Norvel Garnet Ultimate (Receiver): 80 %, charging");
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(out[0]);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(OrvikProcess, AnOutputThatCannotBeWrittenFails) {
    // A full disk: the text is lost, so the run fails and says why.
    RunResult full = spawn({"sh", "-c", std::string(ORVIK_BINARY) + " models --json > /dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "error: could not write the output\n");
    // A reader that went away ends the run quietly, as it ends any filter: by SIGPIPE (status 141
    // in the shell), also where the parent ignores SIGPIPE.
    for (const std::string command : {"models", "models --json"}) {
        SCOPED_TRACE(command);
        // The reader opens a FIFO and is gone before orvik writes a byte.
        RunResult closed = spawn({"sh", "-c", "trap '' PIPE; d=$(mktemp -d); mkfifo \"$d/f\"; (exec 3<\"$d/f\") & "
                                              "exec 5>\"$d/f\"; wait; rm -r \"$d\"; " + std::string(ORVIK_BINARY) + " " +
                                              command + " >&5; echo \"status $?\""});
        EXPECT_EQ(closed.out, "status 141\n");
        EXPECT_EQ(closed.err, "");
    }
    // Said once, also by the commands that notice it themselves and stop.
    for (const std::string command : {"--simulate save -", "--simulate battery --watch"}) {
        SCOPED_TRACE(command);
        RunResult r = spawn({"sh", "-c", "timeout 20 " + std::string(ORVIK_BINARY) + " " + command + " > /dev/full"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: could not write the output\n");
    }
}

TEST(OrvikProcess, UdevInstallBelowARootAndShow) {
    ScratchDir scratch;
    RunResult install = orvik({"udev", "install", "--root", scratch.path().string()});
    ASSERT_EQ(install.status, 0) << install.err;
    RunResult show = orvik({"udev", "show"});
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(read_file(scratch.path() / "etc/udev/rules.d/70-orvik.rules"), show.out);
}

TEST(OrvikProcess, UdevInstallRefusesAnUnprivilegedUser) {
    std::vector<std::string> command = {ORVIK_BINARY, "udev", "install"};
    ScratchDir reachable;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0 && ::access("/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root and setpriv is missing: no way to drop privileges";
        // The build tree may sit in a folder the unprivileged user cannot enter: run a copy.
        const fs::path copy = reachable.path() / "orvik";
        fs::copy_file(ORVIK_BINARY, copy);
        fs::permissions(reachable.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy.string(), "udev", "install"};
    }
    const fs::path rule = "/etc/udev/rules.d/70-orvik.rules";
    const bool existed = fs::exists(rule);
    const std::string before = existed ? read_file(rule) : std::string();

    RunResult r = spawn(command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Run it with sudo: sudo orvik udev install"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fs::exists(rule), existed);
    if (existed) {
        EXPECT_EQ(read_file(rule), before);
    }
}


// Remembered settings go where XDG_CONFIG_HOME says, else to .config in the home folder. A
// --simulate run keeps its own beside the simulated mice and never touches the user's: each run
// starts a new virtual mouse, to which restore sends them again, and `demo reset` forgets them.
TEST(OrvikProcess, TheDemoRemembersApartFromTheUsersConfigurationFolder) {
    ScratchDir scratch;
    const fs::path config = scratch.path() / "config";
    const fs::path runtime = scratch.path() / "run";
    const std::string garnet_file = (runtime / "orvik/sim/home/config/orvik/remembered/1532-0088.json").string();
    auto with_config = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "XDG_CONFIG_HOME=" + config.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                   ORVIK_BINARY});
        return spawn(args);
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;       // part of standard output
        std::string_view err;  // part of standard error; empty: none at all
    };
    constexpr std::string_view NOTED =
        "note: the effect of Logo is the one orvik last sent (a mouse cannot be asked for its effects)\n";
    const Case cases[] = {
        {{"--simulate", "remembered"}, 0, "nothing remembered", {}},
        {{"--simulate", "remember"}, 0,
         "Norvel Garnet Ultimate (Receiver): settings remembered in " + garnet_file + "\n", {}},
        {{"remembered"}, 0, "nothing remembered", {}},
        {{"--simulate", "remembered"}, 0, "1532:0088  Norvel Garnet Ultimate (Receiver)  stored ", {}},
        {{"--simulate", "restore"}, 0,
         "Norvel Garnet Ultimate (Receiver): DPI set to 800\n"
         "Norvel Garnet Ultimate (Receiver): DPI stages set to 800 (active: 1)\n",
         {}},
        {{"--simulate=1532:0062", "restore"}, 0, "Norvel Beryl (Receiver): nothing remembered; skipped\n", {}},
        // The demo's note of the effect it sent goes into what it keeps, and says so.
        {{"--simulate", "set", "effect", "static", "00ff00"}, 0, "effect of Logo set to Static", {}},
        {{"--simulate", "profile", "save", "demo"}, 0, "", NOTED},
        {{"--simulate", "forget"}, 0, "Norvel Garnet Ultimate (Receiver): remembered settings forgotten", {}},
        {{"--simulate", "forget"}, 0, "Norvel Garnet Ultimate (Receiver): nothing remembered, nothing to forget\n", {}},
        {{"--simulate", "remember"}, 0, "settings remembered", NOTED},
        {{"demo", "reset"}, 0, "the demo's remembered settings, profiles and effect note: forgotten\n", {}},
        {{"--simulate", "remembered", "--json"}, 0, "[]\n", {}},
        {{"--simulate", "profile", "list"}, 0, "", {}},
        {{"--simulate", "restore", "-d", "1532:0062"}, 1, "",
         "error: no Norvel device with VID:PID 1532:0062 found on this system\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "orvik " << testing::PrintToString(c.args));
        RunResult r = with_config(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(with_config({"--simulate", "profile", "list"}).out.find("demo"), std::string::npos) << "reset forgot it";
    EXPECT_FALSE(fs::exists(config)) << "the demo wrote into the user's configuration folder";

    // A full disk is said once.
    RunResult full =
        spawn({"sh", "-c", "XDG_CONFIG_HOME=" + config.string() + " " + ORVIK_BINARY + " remembered > /dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "error: could not write the output\n");

    // Without XDG_CONFIG_HOME (or with a relative one) the user's folder is ~/.config, and the demo
    // leaves it alone all the same.
    const fs::path home = scratch.path() / "home";
    fs::create_directory(home);
    for (const std::string& unset : {std::string("-u"), std::string("XDG_CONFIG_HOME=relative")}) {
        std::vector<std::string> args = {"env", "HOME=" + home.string(), ORVIK_BINARY, "--simulate", "remember"};
        args.insert(args.begin() + 1, unset);
        if (unset == "-u") args.insert(args.begin() + 2, "XDG_CONFIG_HOME");
        RunResult r = spawn(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(home / ".config")) << r.out;
    }
}

}  // namespace
}  // namespace orvik::cli

namespace orvik::cli {
namespace {

// The shell words of a README line, up to its comment; quotes are kept out of the words.
std::vector<std::string> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (const char c : line) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
        } else if (c == '#' && !in_word) {
            break;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

std::string shell_quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every `orvik …` line of the README's sh blocks, in order, runs on the demo as the README says
// (with the models it names), in a scratch session: runtime, configuration and state folders of its
// own, and a working folder for the files it writes.
TEST(OrvikProcess, TheReadmeExamplesRunOnTheDemo) {
    const std::string readme = read_file(ORVIK_README);
    const std::string simulate = "--simulate=1532:0088,1532:00a3";
    ASSERT_NE(readme.find("put `" + simulate + "` after `orvik`"), std::string::npos)
        << "the README says how to run its examples on the demo";
    ScratchDir scratch;
    for (const char* folder : {"run", "config", "state", "work"}) fs::create_directory(scratch.path() / folder);
    // What a test cannot do: change the user's systemd units, or start what runs until stopped.
    auto skipped = [](const std::vector<std::string>& words) {
        return words.back() == "&" || (words.size() >= 3 && words[1] == "agent" && words[2] == "enable");
    };

    std::istringstream lines(readme);
    bool in_sh = false;
    std::vector<std::string> ran;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("```")) {
            in_sh = !in_sh && line == "```sh";
            continue;
        }
        if (!in_sh || !line.starts_with("orvik ")) continue;
        std::vector<std::string> words = shell_words(line);
        if (skipped(words)) continue;
        words.erase(words.begin());
        const bool has_simulate = std::ranges::any_of(words, [](const std::string& w) { return w.starts_with("--simulate"); });
        std::string command = "cd " + shell_quoted((scratch.path() / "work").string()) + " && exec env XDG_RUNTIME_DIR=" +
                              shell_quoted((scratch.path() / "run").string()) + " XDG_CONFIG_HOME=" +
                              shell_quoted((scratch.path() / "config").string()) + " XDG_STATE_HOME=" +
                              shell_quoted((scratch.path() / "state").string()) + " " + ORVIK_BINARY;
        if (!has_simulate) command += " " + simulate;
        for (const std::string& w : words) command += " " + shell_quoted(w);
        SCOPED_TRACE(line);
        const RunResult r = spawn({"sh", "-c", command});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
        ran.push_back(line);
    }
    EXPECT_TRUE(std::ranges::any_of(ran, [](const std::string& l) { return l.starts_with("orvik set stages"); }));
    EXPECT_TRUE(std::ranges::any_of(ran, [](const std::string& l) { return l.starts_with("orvik demo plug"); }));
}

}  // namespace
}  // namespace orvik::cli
