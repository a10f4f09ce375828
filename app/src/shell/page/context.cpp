// build_context is compiled with the generated table of the embedded page (the vantorel_page
// library), which only the executables that serve the page and their tests link in.
#include <algorithm>
#include <array>
#include <cmath>

#include "lib/config.h"
#include "lib/embedded_page.h"

namespace vantorel::app {
namespace {

// The application's icon: a rounded square in the product's blue with a lighter quarter, drawn
// once per size into Side x Side RGBA pixels (its shapes are laid out for 32 and scaled).
template <int Side>
const std::array<std::uint8_t, std::size_t{Side} * Side * 4>& drawn_icon() {
    static const auto pixels = [] {
        std::array<std::uint8_t, std::size_t{Side} * Side * 4> px{};
        const double scale = Side / 32.0;
        const double c = (Side - 1) / 2.0;
        for (int y = 0; y < Side; ++y) {
            for (int x = 0; x < Side; ++x) {
                // Distance outside a rounded square of half-size 14 with corner radius 6.
                const double dx = std::max(std::abs(x - c) - 8.0 * scale, 0.0);
                const double dy = std::max(std::abs(y - c) - 8.0 * scale, 0.0);
                const double outside = std::hypot(dx, dy) - 6.0 * scale;
                const double alpha = std::clamp(0.5 - outside, 0.0, 1.0);
                const bool quarter = x >= c && y <= c && std::hypot(x - c, y - c) < 9.0 * scale;
                auto* p = &px[(y * Side + x) * 4];
                p[0] = quarter ? 0x9f : 0x25;
                p[1] = quarter ? 0xd0 : 0x63;
                p[2] = quarter ? 0xff : 0xeb;
                p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
            }
        }
        return px;
    }();
    return pixels;
}

}  // namespace

std::expected<AppContext, std::string> build_context() {
    auto version = parse_version(kVersionText);
    if (!version) return std::unexpected(version.error());
    if (!kDevServerUrl.starts_with("http://localhost:"))
        return std::unexpected("invalid development address");
    for (const auto& row : kPermissions)
        if (row.window != kMainWindow.label || row.window.empty())
            return std::unexpected("invalid window pattern");
    AppContext context{
        .window = kMainWindow,
        .policy = content_security_policy(),
        .version = *version,
        .product_name = kProductName,
        .identifier = kIdentifier,
        .package_description = kPackageDescription,
        .icon = drawn_icon<kIconSide>().data(),
        .logo = drawn_icon<kLogoSide>().data(),
        .page = &embedded_page(),
        .permissions = kPermissions,
    };
    return context;
}

}  // namespace vantorel::app
