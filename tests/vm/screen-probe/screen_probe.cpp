// orvik-screen-probe: reads the configurator's window from the X server and says what it shows,
// coarsely but fast enough to poll under emulation (one XGetImage, no image tools).
//
//   orvik-screen-probe [--window TITLE] [--save FILE.ppm]
//
// Prints key=value lines:
//   window=X,Y,W,H      the window (absent, with exit status 3, when there is none)
//   painted=0|1         whether anything but black has been drawn yet
//   status_red=N        pixels of the error text colour (255,128,128) in the status panel
//   status_ink=N        pixels of any text in the status panel
//   central_bands=N     lines of text (and separators) in the central area
//   central_ink=N       pixels of any text in the central area
// The panels are found by the separator lines the toolkit draws under the header and above the
// status line. With --save the window is also written as a binary PPM.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
    int distance(const Rgb& o) const { return std::abs(r - o.r) + std::abs(g - o.g) + std::abs(b - o.b); }
    std::uint32_t key() const { return static_cast<std::uint32_t>((r << 16) | (g << 8) | b); }
};

constexpr Rgb ERROR_TEXT{255, 128, 128};
constexpr int INK_DISTANCE = 90;  // summed channel difference from the background that counts as text

class Image {
public:
    Image(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h) {}
    int width() const { return w_; }
    int height() const { return h_; }
    Rgb& at(int x, int y) { return px_[static_cast<std::size_t>(y) * w_ + x]; }
    const Rgb& at(int x, int y) const { return px_[static_cast<std::size_t>(y) * w_ + x]; }

    // The most frequent colour in rows [y0, y1).
    Rgb dominant(int y0, int y1) const {
        std::map<std::uint32_t, int> count;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w_; ++x) ++count[at(x, y).key()];
        std::uint32_t best = 0;
        int best_n = -1;
        for (const auto& [k, n] : count)
            if (n > best_n) best = k, best_n = n;
        return Rgb{static_cast<int>(best >> 16), static_cast<int>((best >> 8) & 0xff), static_cast<int>(best & 0xff)};
    }

    // A row drawn as one horizontal line: nearly all of it one colour, unlike the rows around it.
    bool is_rule(int y) const {
        if (y <= 1 || y >= h_ - 2) return false;
        const Rgb c = at(w_ / 2, y);
        int same = 0;
        for (int x = 0; x < w_; ++x) same += at(x, y) == c;
        return same >= w_ * 95 / 100 && !(at(w_ / 2, y - 2) == c) && !(at(w_ / 2, y + 2) == c);
    }

    bool save_ppm(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return false;
        std::fprintf(f, "P6\n%d %d\n255\n", w_, h_);
        for (const Rgb& p : px_) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(p.r), static_cast<unsigned char>(p.g),
                                          static_cast<unsigned char>(p.b)};
            std::fwrite(rgb, 1, 3, f);
        }
        return std::fclose(f) == 0;
    }

private:
    int w_, h_;
    std::vector<Rgb> px_;
};

std::optional<Window> find_window(Display* d, Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        if (match) return w;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

struct Rows {
    int y0, y1;  // rows [y0, y1)
};

void report(const Image& img, const Rows& r, const char* name, bool bands) {
    const Rgb bg = img.dominant(r.y0, r.y1);
    long ink = 0;
    long red = 0;
    int band_count = 0;
    bool in_band = false;
    for (int y = r.y0; y < r.y1; ++y) {
        bool row_ink = false;
        for (int x = 4; x < img.width() - 4; ++x) {
            const Rgb& p = img.at(x, y);
            if (p.distance(bg) >= INK_DISTANCE) {
                ++ink;
                row_ink = true;
            }
            if (p.distance(ERROR_TEXT) <= 36) ++red;
        }
        if (row_ink && !in_band) ++band_count;
        in_band = row_ink;
    }
    if (bands) std::printf("%s_bands=%d\n", name, band_count);
    std::printf("%s_ink=%ld\n", name, ink);
    if (!bands) std::printf("%s_red=%ld\n", name, red);
}

}  // namespace

int main(int argc, char** argv) {
    std::string title = "Orvik Configurator";
    std::string save;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--window") == 0) title = argv[i + 1];
        else if (std::strcmp(argv[i], "--save") == 0) save = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: orvik-screen-probe [--window TITLE] [--save FILE.ppm]\n");
            return 2;
        }
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "orvik-screen-probe: cannot open the display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(d);
    const auto window = find_window(d, root, title);
    XWindowAttributes attrs{};
    if (!window || XGetWindowAttributes(d, *window, &attrs) == 0 || attrs.map_state != IsViewable) {
        std::printf("window=none\n");
        XCloseDisplay(d);
        return 3;
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, *window, root, 0, 0, &x, &y, &child);
    std::printf("window=%d,%d,%d,%d\n", x, y, attrs.width, attrs.height);

    XImage* shot = XGetImage(d, root, x, y, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                             AllPlanes, ZPixmap);
    if (shot == nullptr) {
        std::fprintf(stderr, "orvik-screen-probe: cannot read the window\n");
        XCloseDisplay(d);
        return 2;
    }
    Image img(attrs.width, attrs.height);
    bool painted = false;
    for (int row = 0; row < attrs.height; ++row) {
        for (int col = 0; col < attrs.width; ++col) {
            const unsigned long p = XGetPixel(shot, col, row);
            Rgb c{static_cast<int>((p & shot->red_mask) >> __builtin_ctzl(shot->red_mask)),
                  static_cast<int>((p & shot->green_mask) >> __builtin_ctzl(shot->green_mask)),
                  static_cast<int>((p & shot->blue_mask) >> __builtin_ctzl(shot->blue_mask))};
            painted = painted || c.r != 0 || c.g != 0 || c.b != 0;
            img.at(col, row) = c;
        }
    }
    XDestroyImage(shot);
    XCloseDisplay(d);
    std::printf("painted=%d\n", painted ? 1 : 0);

    // Header rule: the first rule from the top; status rule: the first from the bottom.
    const int h = img.height();
    int header_rule = 32;
    for (int row = 8; row < std::min(h / 4, 120); ++row)
        if (img.is_rule(row)) { header_rule = row; break; }
    int status_rule = h - 30;
    for (int row = h - 8; row > h * 3 / 4; --row)
        if (img.is_rule(row)) { status_rule = row; break; }

    if (painted) {
        report(img, Rows{status_rule + 2, h - 1}, "status", false);
        report(img, Rows{header_rule + 6, status_rule - 4}, "central", true);
    }
    if (!save.empty() && !img.save_ppm(save)) {
        std::fprintf(stderr, "orvik-screen-probe: cannot write %s\n", save.c_str());
        return 2;
    }
    return 0;
}
