// The files Orvik keeps between runs, on arbitrary text: the effect note, a profile, the
// applications linked to profiles, and remembered settings.
//
// Input: byte 0 picks the file (modulo 4: note, profile, applications, remembered), the rest is
// the file's text.
//
// Checks: no shape of file (nested thousands deep, objects of thousands of keys, broken syntax)
// crashes or stalls a reader; a file that cannot be used is refused with a message naming it;
// noting an effect over any note succeeds, keeps a note it could not read as effects.json.broken
// byte for byte, and the effect noted reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "check.hpp"
#include "orvik/settings/effect_note.hpp"
#include "orvik/settings/profiles.hpp"
#include "orvik/settings/remembered.hpp"

namespace fs = std::filesystem;
namespace hid = orvik::hid;
namespace settings = orvik::settings;

namespace {

constexpr hid::VidPid GARNET{0x1532, 0x0088};

const fs::path& scratch() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "orvik-state-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

void put(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void check_names(const std::string& message, const fs::path& file) {
    FUZZ_CHECK(message.find(file.string()) != std::string::npos,
               fmt::format("message '{}' does not name {}", message, file.string()));
}

void note(std::string_view text) {
    const fs::path folder = scratch() / "state";
    const fs::path file = settings::effect_note_file(folder);
    put(file, text);
    (void)settings::noted_effects(folder, GARNET);
    const hid::Effect sent = hid::effect::Static{{1, 2, 3}};
    const settings::Noted noted = settings::note_effect(folder, GARNET, "Logo", sent);
    FUZZ_CHECK(noted.has_value(), fmt::format("noting failed: {}", noted ? "" : noted.error()));
    if (*noted) {
        check_names(**noted, file);
        FUZZ_CHECK(read(file.string() + ".broken") == text, "the note set aside is not the note that was there");
        fs::remove(file.string() + ".broken");
    }
    const auto back = settings::noted_effects(folder, GARNET);
    bool found = false;
    for (const settings::NotedEffect& n : back)
        found = found || (n.zone == "Logo" && std::holds_alternative<hid::effect::Static>(n.effect) &&
                          std::get<hid::effect::Static>(n.effect).colour == hid::Rgb{1, 2, 3});
    FUZZ_CHECK(found, "the effect noted does not read back");
}

void profile(std::string_view text) {
    const settings::ProfileStore store(scratch() / "config");
    const fs::path file = store.file_of(GARNET, "fuzz");
    put(file, text);
    if (auto loaded = store.load(GARNET, "fuzz"); !loaded) check_names(loaded.error(), file);
}

void applications(std::string_view text) {
    const settings::ProfileStore store(scratch() / "config");
    const fs::path file = store.applications_file();
    put(file, text);
    auto links = store.read_app_links();
    if (!links) return check_names(links.error(), file);
    for (const settings::AppLink& link : *links)
        FUZZ_CHECK(settings::check_profile_name(link.profile) && settings::check_application_name(link.application),
                   "a link with a name that is no name was read");
}

void remembered(std::string_view text) {
    const settings::RememberedStore store(scratch() / "config");
    const fs::path file = store.file_of(GARNET);
    put(file, text);
    if (auto loaded = store.load(GARNET); !loaded) check_names(loaded.error(), file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvik::fuzz::keep_report_stream();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: note(text); break;
    case 1: profile(text); break;
    case 2: applications(text); break;
    default: remembered(text); break;
    }
    return 0;
}
