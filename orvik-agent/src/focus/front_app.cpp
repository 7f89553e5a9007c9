/*
 * Decides which window a linked application name matches, which profile each present model should
 * hold for the window in front, and how a window is named in the log and in links. wanted_profiles
 * relies on app_matches, and matching and describe share one comparison that folds ASCII case
 * only.
 */
#include "focus/front_app.hpp"

#include <algorithm>

namespace orvik::agent::focus {

namespace {

// Only A to Z are folded, so bytes of non-ASCII UTF-8 letters must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool app_matches(std::string_view app, const FrontApp& front) {
    // An empty name would match every window that leaves its class unset.
    if (app.empty()) return false;
    // The program name counts only when both WM_CLASS parts are empty: a window with program
    // "glxgears" and no WM_CLASS matches the name "GLXGears", while a window with a class is never
    // matched by its program.
    if (front.instance.empty() && front.class_name.empty()) return same_ignoring_case(app, front.program);
    return same_ignoring_case(app, front.instance) || same_ignoring_case(app, front.class_name);
}

ProfileByModel wanted_profiles(const std::vector<AppLink>& links, const Front& front,
                               const std::vector<hid::VidPid>& present) {
    ProfileByModel wanted;
    if (!front) return wanted;
    for (const AppLink& link : links) {
        // A model already given a profile is skipped, so the first matching link wins; links for
        // models with no mouse present are ignored.
        if (wanted.contains(link.model) || std::ranges::find(present, link.model) == present.end()) continue;
        if (app_matches(link.application, *front)) wanted.emplace(link.model, link.profile);
    }
    return wanted;
}

std::string describe(const Front& front) {
    if (!front) return "no X11 window";
    if (front->instance.empty() && front->class_name.empty())
        return front->program.empty() ? "a window without WM_CLASS" : front->program + " (program; no WM_CLASS)";
    // Instance "Steam" with class "steam" differ only in case and show as "Steam" alone.
    if (same_ignoring_case(front->instance, front->class_name) || front->class_name.empty()) return front->instance;
    if (front->instance.empty()) return front->class_name;
    return front->instance + " (" + front->class_name + ")";
}

std::string link_name(const FrontApp& front) {
    if (!front.instance.empty()) return front.instance;
    if (!front.class_name.empty()) return front.class_name;
    return front.program;
}

}  // namespace orvik::agent::focus
