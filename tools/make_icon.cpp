// Build-time helper: the program's icon from one of its own screens.
//
//   make_icon SCREEN.png SIZE OUT.png
//
// SCREEN.png is a 640 x 480 screen dump. The icon is that screen, letter-boxed
// into a square with rounded corners, shrunk to SIZE x SIZE. The figure is a
// trail of thin, sparse points: a plain average would fade it to nothing at
// 48 pixels, so each icon pixel takes the mean colour of the lit screen pixels
// under it, brightened by how many are lit relative to the busiest pixels.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int SQUARE = SCREEN_WIDTH; // the screen letter-boxed into a square
constexpr int TOP = (SQUARE - SCREEN_HEIGHT) / 2;
constexpr double CORNER = 0.12; // corner radius as a share of the side
constexpr int EDGE_SAMPLES = 4; // per axis, for the rounded corners' edge

struct Cell {
    double red = 0, green = 0, blue = 0;
    int lit = 0;
    int area = 0;
};

// How much of icon pixel (x, y) lies inside the rounded square, 0..1.
double insideShare(int x, int y, int size) {
    const double radius = CORNER * size;
    int inside = 0;
    for (int sy = 0; sy < EDGE_SAMPLES; ++sy) {
        for (int sx = 0; sx < EDGE_SAMPLES; ++sx) {
            const double px = x + (sx + 0.5) / EDGE_SAMPLES;
            const double py = y + (sy + 0.5) / EDGE_SAMPLES;
            const double cx = std::clamp(px, radius, size - radius);
            const double cy = std::clamp(py, radius, size - radius);
            inside += (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius;
        }
    }
    return inside / double(EDGE_SAMPLES * EDGE_SAMPLES);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_icon SCREEN.png SIZE OUT.png\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "make_icon: size %s is not 16..1024\n", argv[2]);
        return 2;
    }

    png_image in;
    std::memset(&in, 0, sizeof in);
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&in, argv[1])) {
        std::fprintf(stderr, "make_icon: %s: %s\n", argv[1], in.message);
        return 1;
    }
    if (in.width != SCREEN_WIDTH || in.height != SCREEN_HEIGHT) {
        std::fprintf(stderr, "make_icon: %s is not a 640 x 480 screen\n", argv[1]);
        return 1;
    }
    in.format = PNG_FORMAT_RGB;
    std::vector<png_byte> screen(PNG_IMAGE_SIZE(in));
    if (!png_image_finish_read(&in, nullptr, screen.data(), 0, nullptr)) {
        std::fprintf(stderr, "make_icon: %s: %s\n", argv[1], in.message);
        return 1;
    }

    const size_t side = size_t(size);
    std::vector<Cell> cells(side * side);
    for (int y = 0; y < SQUARE; ++y) {
        for (int x = 0; x < SQUARE; ++x) {
            Cell& cell = cells[size_t(y * size / SQUARE) * side + size_t(x * size / SQUARE)];
            ++cell.area;
            const int sy = y - TOP;
            if (sy < 0 || sy >= SCREEN_HEIGHT) continue;
            const png_byte* p = &screen[(size_t(sy) * SCREEN_WIDTH + size_t(x)) * 3];
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            cell.red += p[0];
            cell.green += p[1];
            cell.blue += p[2];
            ++cell.lit;
        }
    }

    // The share of lit pixels that counts as fully bright: that of the
    // busiest tenth of the cells the figure touches.
    std::vector<double> shares;
    for (const Cell& cell : cells) {
        if (cell.lit) shares.push_back(double(cell.lit) / cell.area);
    }
    if (shares.empty()) {
        std::fprintf(stderr, "make_icon: %s shows no figure\n", argv[1]);
        return 1;
    }
    std::sort(shares.begin(), shares.end());
    const double full = shares[shares.size() * 9 / 10];

    std::vector<png_byte> icon(side * side * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const Cell& cell = cells[size_t(y) * side + size_t(x)];
            png_byte* out = &icon[(size_t(y) * side + size_t(x)) * 4];
            if (cell.lit) {
                const double brightness = std::min(1.0, std::sqrt(double(cell.lit) / cell.area / full));
                out[0] = png_byte(std::lround(cell.red / cell.lit * brightness));
                out[1] = png_byte(std::lround(cell.green / cell.lit * brightness));
                out[2] = png_byte(std::lround(cell.blue / cell.lit * brightness));
            }
            out[3] = png_byte(std::lround(255 * insideShare(x, y, size)));
        }
    }

    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = png_uint_32(size);
    out.height = png_uint_32(size);
    out.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&out, argv[3], 0, icon.data(), 0, nullptr)) {
        std::fprintf(stderr, "make_icon: %s: %s\n", argv[3], out.message);
        return 1;
    }
    return 0;
}
