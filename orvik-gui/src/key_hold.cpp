/*
 * Holds keys tapped between two frames down for one frame in ImGui's KeysDown. pressed queues
 * codes from the key callback, before_frame sets those still up and records them, and after_frame
 * clears only the recorded ones; both recompute the modifier flags.
 */
#include "key_hold.hpp"

#include <imgui.h>

namespace orvik::gui {

namespace {

// GLFW's codes of the modifier keys, as the window shell reports them.
constexpr int LEFT_SHIFT = 340, LEFT_CONTROL = 341, LEFT_ALT = 342, LEFT_SUPER = 343;
constexpr int RIGHT_SHIFT = 344, RIGHT_CONTROL = 345, RIGHT_ALT = 346, RIGHT_SUPER = 347;

// The length of KeysDown, so valid keeps every index into it in range.
constexpr int KEY_COUNT = sizeof(ImGuiIO::KeysDown) / sizeof(ImGuiIO::KeysDown[0]);

bool valid(int key) { return key >= 0 && key < KEY_COUNT; }

// The modifier flags, derived from the keys as the platform backend does.
void update_modifiers(ImGuiIO& io) {
    io.KeyShift = io.KeysDown[LEFT_SHIFT] || io.KeysDown[RIGHT_SHIFT];
    io.KeyCtrl = io.KeysDown[LEFT_CONTROL] || io.KeysDown[RIGHT_CONTROL];
    io.KeyAlt = io.KeysDown[LEFT_ALT] || io.KeysDown[RIGHT_ALT];
    io.KeySuper = io.KeysDown[LEFT_SUPER] || io.KeysDown[RIGHT_SUPER];
}

}  // namespace

void enter_presses_focused(ImGuiIO& io) {
    const auto down = [&io](ImGuiKey key) { return valid(io.KeyMap[key]) && io.KeysDown[io.KeyMap[key]]; };
    if (down(ImGuiKey_Enter) || down(ImGuiKey_KeyPadEnter)) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
}

void KeyHold::pressed(int key) {
    if (valid(key)) pressed_.push_back(key);
}

void KeyHold::before_frame(ImGuiIO& io) {
    for (int key : pressed_) {
        // A key already down is left alone, so after_frame never releases a key the user still
        // holds.
        if (io.KeysDown[key]) continue;
        io.KeysDown[key] = true;
        held_.push_back(key);
    }
    pressed_.clear();
    if (!held_.empty()) update_modifiers(io);
}

void KeyHold::after_frame(ImGuiIO& io) {
    if (held_.empty()) return;
    for (int key : held_) io.KeysDown[key] = false;
    held_.clear();
    update_modifiers(io);
}

}  // namespace orvik::gui
