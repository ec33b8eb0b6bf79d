// GoogleTest comes before the X headers, whose macros (None, Bool) it would trip over.
#include <gtest/gtest.h>

#include "expectations.h"

namespace harness {

XWindowAttributes expect_own_top_level(const Connection &x, Window window, Size size)
{
    Display *display = x.display();
    // Zeroed so that the comparisons below read defined values even when the query fails, since
    // EXPECT_NE carries on.
    XWindowAttributes attributes{};
    EXPECT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    EXPECT_EQ(x.parent_of(window), x.root());
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, static_cast<int>(size.width));
    EXPECT_EQ(attributes.height, static_cast<int>(size.height));
    EXPECT_EQ(attributes.border_width, 0);
    EXPECT_EQ(attributes.c_class, InputOutput);
    // Ownership is inferred by exclusion: the colormap must be neither the default one of the
    // default screen nor None.
    EXPECT_NE(attributes.colormap, DefaultColormap(display, DefaultScreen(display)));
    EXPECT_NE(attributes.colormap, static_cast<Colormap>(None));
    return attributes;
}

}  // namespace harness
