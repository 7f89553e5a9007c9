#pragma once
// Dear ImGui 1.86 reads the keyboard as a state per frame: a key pressed and released between two
// frames (a quick tap, a key sent by a tool, several events in one batch) is never seen down, so
// a shortcut or a Space on the focused button would be lost. KeyHold holds such a key down for
// the next frame.

#include <vector>

struct ImGuiIO;

namespace orvik::gui {

class KeyHold {
public:
    // From the window's key callback: a key went down (a code as io.KeysDown indexes it).
    void pressed(int key);
    // Before the frame: keys pressed since the last frame and already released are down again,
    // the modifier flags with them.
    void before_frame(ImGuiIO& io);
    // After the frame: those keys are up again.
    void after_frame(ImGuiIO& io);

private:
    std::vector<int> pressed_;
    std::vector<int> held_;
};

// Dear ImGui 1.86 presses the focused control on Space alone (Enter only starts typing into a
// slider). Between the platform backend's new frame, which clears the navigation inputs, and
// ImGui's: Enter and keypad Enter press it too.
void enter_presses_focused(ImGuiIO& io);

}  // namespace orvik::gui
