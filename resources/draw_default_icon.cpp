// ombrix-draw-icon OUTDIR: draws Ombrix's own default icon and writes it as
// OUTDIR/icon-16.png ... icon-256.png, the seven sizes of the icon group.
//
// The picture is drawn procedurally at each size rather than scaled down from
// one bitmap, so small sizes stay sharp: a rounded square with a diagonal
// blue gradient carrying an "eclipse" mark (a bright ring of which a shadow
// disc has covered one side). Every shape is a signed distance field and each
// pixel's coverage comes from its distance to the edge, which anti-aliases
// without supersampling.
//
// The files are byte-identical on every run and platform: only arithmetic
// and sqrt (both exactly rounded) are used, and encode_rgba_png fixes the
// encoder's settings and writes no time or text chunks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "packer/png_encoding.h"

namespace {

const int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

// Geometry, as fractions of the icon's edge length.
const double margin_fraction = 1.0 / 32.0;          // room around the square, as system icons have
const double corner_radius_fraction = 0.21;         // rounded, not a circle, not a sharp box
const double ring_outer_fraction = 0.305;           // the mark fills about 60 % of the square
const double ring_width_fraction = 0.105;           // thick enough to survive 16 px
const double shadow_radius_fraction = 0.27;         // the disc that eclipses the ring
const double shadow_offset_x_fraction = 0.17;       // the shadow comes from the lower right
const double shadow_offset_y_fraction = 0.15;
const double shadowed_ring_opacity = 0.30;          // the eclipsed part still shows faintly

struct colour {
    double r, g, b;  // 0..1, sRGB-encoded
};

const colour gradient_top_left = {0.345, 0.478, 0.949};      // #587AF2
const colour gradient_bottom_right = {0.145, 0.133, 0.478};  // #25227A
const colour ring_colour = {1.000, 0.937, 0.800};            // warm white, #FFEFCC
const colour shadowed_ring_colour = {0.620, 0.690, 1.000};   // the ring in shadow turns cool, #9EB0FF
const colour rim_light = {1.0, 1.0, 1.0};                    // the top edge catches the light
const double rim_light_opacity = 0.22;
const double rim_light_width_px = 1.0;

double clamp01(double value) {
    return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
}

// Coverage of a pixel by a shape, from the signed distance (in pixels) of the
// pixel's centre to the shape's edge: negative inside.
double coverage(double distance) {
    return clamp01(0.5 - distance);
}

double mix(double a, double b, double t) {
    return a + (b - a) * t;
}

colour mix(const colour &a, const colour &b, double t) {
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)};
}

double circle_distance(double x, double y, double cx, double cy, double radius) {
    double dx = x - cx, dy = y - cy;
    return std::sqrt(dx * dx + dy * dy) - radius;
}

// A square of half edge `half` centred at (cx, cy) with corners of `radius`.
double rounded_square_distance(double x, double y, double cx, double cy, double half, double radius) {
    double qx = std::fabs(x - cx) - (half - radius);
    double qy = std::fabs(y - cy) - (half - radius);
    double ox = qx > 0.0 ? qx : 0.0, oy = qy > 0.0 ? qy : 0.0;
    double inside = qx > qy ? qx : qy;
    return std::sqrt(ox * ox + oy * oy) + (inside < 0.0 ? inside : 0.0) - radius;
}

// Straight (not premultiplied) RGBA, 8 bits per channel, rows top to bottom.
std::vector<uint8_t> draw_icon(int size) {
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
    const double s = size;
    const double centre = s / 2.0;
    // Edges that fall on whole pixels keep the small sizes crisp: the margin
    // and the ring's radii are rounded (the centre lies on a pixel corner).
    const double half = s / 2.0 - std::floor(s * margin_fraction);
    const double corner = s * corner_radius_fraction;
    const double ring_outer = std::round(s * ring_outer_fraction);
    const double ring_inner = ring_outer - std::fmax(2.0, std::round(s * ring_width_fraction));
    const double shadow_x = centre + s * shadow_offset_x_fraction;
    const double shadow_y = centre + s * shadow_offset_y_fraction;
    const double shadow_radius = s * shadow_radius_fraction;

    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            const double x = column + 0.5, y = row + 0.5;

            double square_distance = rounded_square_distance(x, y, centre, centre, half, corner);
            double alpha = coverage(square_distance);
            // Diagonal gradient across the square.
            double t = clamp01(((x - (centre - half)) + (y - (centre - half))) / (4.0 * half));
            colour c = mix(gradient_top_left, gradient_bottom_right, t);

            // A thin light rim along the upper half of the edge, fading out
            // towards the middle: gives the square a little depth.
            double rim = coverage(square_distance) * coverage(-square_distance - rim_light_width_px);
            double upper = clamp01((centre - y) / half);
            c = mix(c, rim_light, rim * upper * rim_light_opacity);

            // The ring, minus what the shadow disc covers (shown faintly).
            double ring = coverage(circle_distance(x, y, centre, centre, ring_outer)) *
                          (1.0 - coverage(circle_distance(x, y, centre, centre, ring_inner)));
            double shadow = coverage(circle_distance(x, y, shadow_x, shadow_y, shadow_radius));
            colour lit = mix(c, ring_colour, ring);
            colour shaded = mix(c, shadowed_ring_colour, ring * shadowed_ring_opacity);
            c = mix(lit, shaded, shadow);

            uint8_t *p = &pixels[(static_cast<size_t>(row) * size + column) * 4];
            p[0] = static_cast<uint8_t>(std::lround(clamp01(c.r) * 255.0));
            p[1] = static_cast<uint8_t>(std::lround(clamp01(c.g) * 255.0));
            p[2] = static_cast<uint8_t>(std::lround(clamp01(c.b) * 255.0));
            p[3] = static_cast<uint8_t>(std::lround(alpha * 255.0));
            if (p[3] == 0) p[0] = p[1] = p[2] = 0;  // no stray colour in transparent pixels
        }
    }
    return pixels;
}

bool write_png(const std::string &path, int size, const std::vector<uint8_t> &pixels) {
    std::string png;
    if (!encode_rgba_png(pixels.data(), size, size, &png)) {
        std::fprintf(stderr, "%s: cannot encode PNG\n", path.c_str());
        return false;
    }
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ombrix-draw-icon OUTDIR\n");
        return 2;
    }
    const std::string directory = argv[1];
    for (int size : icon_sizes) {
        std::string path = directory + "/icon-" + std::to_string(size) + ".png";
        if (!write_png(path, size, draw_icon(size))) return 1;
    }
    return 0;
}
