// The window shell. It draws only when needed: after input (plus a couple of frames for ImGui to
// settle) and when the application's redraw request falls due; otherwise it sleeps in
// glfwWaitEventsTimeout.

#include "shell.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <future>
#include <system_error>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "activation_service.hpp"
#include "content_scale.hpp"
#include "key_hold.hpp"
#include "ui.hpp"

namespace orvik::gui {

namespace {

using Clock = std::chrono::steady_clock;

// Frames drawn after an input event, so that hover and popups settle without further input.
constexpr int SETTLE_FRAMES = 2;
constexpr std::chrono::milliseconds DEFAULT_REDRAW{2000};

struct WakeState {
    bool input = false;
    KeyHold keys;
    // The content scale GLFW last reported for the window's monitor.
    float scale_x = 1.0f;
    float scale_y = 1.0f;
};

WakeState& wake_state() {
    static WakeState state;
    return state;
}

void note_input() { wake_state().input = true; }

// Set from the hotplug listener's thread: a frame should drain its inbox.
std::atomic<bool> woken{false};

// Our callbacks are installed before ImGui's backend, which chains to them.
void install_wake_callbacks(GLFWwindow* window) {
    glfwSetCursorPosCallback(window, [](GLFWwindow*, double, double) { note_input(); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow*, int, int, int) { note_input(); });
    glfwSetScrollCallback(window, [](GLFWwindow*, double, double) { note_input(); });
    glfwSetKeyCallback(window, [](GLFWwindow*, int key, int, int action, int) {
        if (action == GLFW_PRESS) wake_state().keys.pressed(key);
        note_input();
    });
    glfwSetCharCallback(window, [](GLFWwindow*, unsigned int) { note_input(); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow*, int) { note_input(); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow*, int) { note_input(); });
    glfwSetWindowSizeCallback(window, [](GLFWwindow*, int, int) { note_input(); });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow*, int, int) { note_input(); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { note_input(); });
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow*, float x, float y) {
        wake_state().scale_x = x;
        wake_state().scale_y = y;
        note_input();
    });
}

std::string glfw_error_text(std::string_view what) {
    const char* description = nullptr;
    glfwGetError(&description);
    if (description != nullptr && description[0] != '\0') return fmt::format("{}: {}", what, description);
    return std::string(what);
}

// Why no window could be made at start, in our own words: the toolkit's ("X11: The DISPLAY
// environment variable is missing") names its internals rather than what the user can change.
std::string no_display_text() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        return "there is no display to show the window on: DISPLAY is not set (start orvik-gui in a desktop session)";
    return fmt::format("cannot open the display {}", display);
}

// The requested minimum at the content scale, wider where the header needs more (the last frame
// measured it); set again only when it changes.
void set_minimum_size(GLFWwindow* window, const WindowRequest& request, float scale, float header_width = 0) {
    static int set_width = 0;
    static int set_height = 0;
    const int width = std::max(static_cast<int>(request.min_width * scale), static_cast<int>(std::ceil(header_width)));
    const int height = static_cast<int>(request.min_height * scale);
    if (width == set_width && height == set_height) return;
    set_width = width;
    set_height = height;
    glfwSetWindowSizeLimits(window, width, height, GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// A move to a monitor of another scale: fonts, their texture, the style and the minimum size follow.
void follow_content_scale(GLFWwindow* window, const WindowRequest& request, ContentScale& content_scale) {
    if (!content_scale.apply(clamp_content_scale(wake_state().scale_x, wake_state().scale_y))) return;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    ImGui::GetIO().Fonts->ClearTexData();
    set_minimum_size(window, request, content_scale.scale());
}

// The tray's "Open Orvik" while the window runs: back from the taskbar, in front, with the focus.
void raise_window(GLFWwindow* window) {
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE) glfwRestoreWindow(window);
    glfwShowWindow(window);
    glfwFocusWindow(window);
    note_input();
}

void render_frame(GLFWwindow* window, ConfiguratorApp& app) {
    wake_state().keys.before_frame(ImGui::GetIO());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    enter_presses_focused(ImGui::GetIO());
    ImGui::NewFrame();
    app.update();
    ImGui::Render();
    wake_state().keys.after_frame(ImGui::GetIO());

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    // The panels' background: they paint none of their own.
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(bg.x, bg.y, bg.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

// Opening the mouse and reading its state mostly waits on the mouse (each answer takes most of a
// millisecond): it runs on a thread of its own while this one makes the window, its GL context
// and the fonts, and the first frame waits for it. Without a thread to spare it runs when taken.
std::future<std::unique_ptr<ConfiguratorApp>> start_state(const StateFactory& factory) {
    try {
        return std::async(std::launch::async, factory);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, factory);
    }
}

}  // namespace

void wake_window() {
    woken.store(true);
    glfwPostEmptyEvent();
}

std::expected<void, std::string> run_native(const WindowRequest& request, const StateFactory& factory) {
    if (glfwInit() != GLFW_TRUE) return std::unexpected(no_display_text());
    std::future<std::unique_ptr<ConfiguratorApp>> starting = start_state(factory);

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // ImGui draws without depth or stencil tests: buffers for them would only cost memory and time,
    // four bytes a pixel each frame, which at content scale 2 is the size of the colour buffer.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, request.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, request.app_name.c_str());
    GLFWwindow* window = glfwCreateWindow(request.width, request.height, request.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        std::string error = glfw_error_text("cannot create the window");
        starting = {};  // waited for and dropped: its hotplug listener wakes through GLFW
        glfwTerminate();
        return std::unexpected(std::move(error));
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    glfwGetWindowContentScale(window, &wake_state().scale_x, &wake_state().scale_y);
    const float scale = clamp_content_scale(wake_state().scale_x, wake_state().scale_y);
    set_minimum_size(window, request, scale);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is stored between runs
    io.LogFilename = nullptr;
    // Tab, arrows, Enter and Space reach every control, with a focus frame around the current one.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsDark();
    ui::install_fonts(scale);

    install_wake_callbacks(window);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    // The font texture now rather than in the first frame, so that the atlas's own pixels (an
    // alpha copy and a colour copy) are freed before the frame's buffers grow the peak: the
    // texture keeps the glyphs.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    io.Fonts->ClearTexData();

    {
        std::unique_ptr<ConfiguratorApp> app = starting.get();
        // The dark theme is the unscaled base.
        ContentScale content_scale(scale);
        // Connected once the first frame is up; gone before the window.
        std::unique_ptr<ActivationService> activation;

        int pending_frames = SETTLE_FRAMES;
        Clock::time_point deadline = Clock::now();
        while (!glfwWindowShouldClose(window)) {
            const Clock::time_point now = Clock::now();
            if (pending_frames > 0 || now >= deadline) {
                glfwPollEvents();
            } else {
                glfwWaitEventsTimeout(std::chrono::duration<double>(deadline - now).count());
            }
            if (glfwWindowShouldClose(window)) break;

            if (wake_state().input) {
                wake_state().input = false;
                pending_frames = SETTLE_FRAMES + 1;
            }
            if (woken.exchange(false)) pending_frames = std::max(pending_frames, 1);
            if (activation && activation->take_request()) raise_window(window);
            const Clock::time_point frame_time = Clock::now();
            if (pending_frames == 0 && frame_time < deadline) continue;

            follow_content_scale(window, request, content_scale);
            render_frame(window, *app);
            set_minimum_size(window, request, content_scale.scale(), app->header_min_width);
            if (!activation) activation = std::make_unique<ActivationService>(wake_window);
            if (app->close_requested) glfwSetWindowShouldClose(window, GLFW_TRUE);
            if (pending_frames > 0) --pending_frames;
            deadline = frame_time + app->redraw_request.value_or(DEFAULT_REDRAW);
        }
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ui::set_fonts({});
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return {};
}

}  // namespace orvik::gui
