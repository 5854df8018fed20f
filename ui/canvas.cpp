// The display side of every rendering: the grey ramp in the colormap, the canvas's pixmap with its
// expose and resize handling, and draw_image, which renders the data file and shows every second
// pixel of every second image row. Start reading at resize().
#include "input/data_input.h"
#include "render/plot_state.h"
#include "ui/viewer.h"

#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

image_data data;
image_data *global_image_data;
std::uint32_t color_pallet[ramp_levels];
XColor current_color;
int valid_flag;
char *plotfname;
Widget canvas;

// The transfer draws at most this many columns and rows (every second one of the largest
// extents); the pixmap holds no more, so a huge canvas cannot ask the server for a huge pixmap.
constexpr int shown_side = max_extent / 2;
constexpr float no_colour_yet = 2e10f; // above any squared colour distance (3 * 65535^2)
constexpr int searched_pixels = 256;   // the nearest-colour search looks at pixels 0..255

static unsigned short
ramp_grey(int n)
{
    return static_cast<unsigned short>(65000 * n / 64);
}

static Colormap
default_colormap(Display *dpy)
{
    return DefaultColormap(dpy, DefaultScreen(dpy));
}

static bool
store_ramp_in_new_cells(Display *dpy)
{
    unsigned long pixels[ramp_levels];
    if (!XAllocColorCells(dpy, default_colormap(dpy), True, nullptr, 0, pixels, ramp_levels))
        return false;
    for (int n = 0; n < ramp_levels; n++) {
        color_pallet[n] = static_cast<std::uint32_t>(pixels[n]);
        XColor c{};
        c.pixel = pixels[n];
        c.red = c.green = c.blue = ramp_grey(n);
        c.flags = DoRed | DoGreen | DoBlue;
        XStoreColor(dpy, default_colormap(dpy), &c);
    }
    return true;
}

// Shared read-only greys: exact on TrueColor, where pixels 0..255 are only shades of blue.
// Sets found[n] for every level it could give.
static void
share_existing_greys(Display *dpy, bool found[ramp_levels])
{
    for (int n = 0; n < ramp_levels; n++) {
        XColor c{};
        c.red = c.green = c.blue = ramp_grey(n);
        c.flags = DoRed | DoGreen | DoBlue;
        found[n] = XAllocColor(dpy, default_colormap(dpy), &c) != 0;
        if (found[n])
            color_pallet[n] = static_cast<std::uint32_t>(c.pixel);
    }
}

static long long
grey_to_colour_distance2(int v, const XColor &c)
{
    long long dr = v - c.red, dg = v - c.green, db = v - c.blue;
    return dr * dr + dg * dg + db * db;
}

// Nearest existing colour for each level not yet found; of equal distances the lower pixel wins.
static void
search_nearest_colours(Widget w, const bool found[ramp_levels])
{
    Display *dpy = XtDisplay(w);
    float best[ramp_levels];
    std::fill(best, best + ramp_levels, no_colour_yet);
    int cells = std::min(searched_pixels, XDisplayCells(dpy, DefaultScreen(dpy)));
    for (int p = 0; p < cells; p++) {
        get_current_color(w, static_cast<unsigned long>(p));
        for (int n = 0; n < ramp_levels; n++) {
            long long d = grey_to_colour_distance2(ramp_grey(n), current_color);
            if (found[n] || !(static_cast<double>(d) < static_cast<double>(best[n])))
                continue;
            best[n] = static_cast<float>(d);
            color_pallet[n] = static_cast<std::uint32_t>(p);
        }
    }
}

void
load_rgb(Widget w)
{
    Display *dpy = XtDisplay(w);
    if (store_ramp_in_new_cells(dpy))
        return;
    std::printf(" Warning: Couldn't allocate new color cells.  Using closest existing.\n");
    bool found[ramp_levels];
    share_existing_greys(dpy, found);
    if (std::find(found, found + ramp_levels, false) != found + ramp_levels)
        search_nearest_colours(w, found);
}

void
get_current_color(Widget w, unsigned long pixel)
{
    Display *dpy = XtDisplay(w);
    current_color.pixel = pixel;
    XQueryColor(dpy, default_colormap(dpy), &current_color);
}

static void
read_canvas_size(Widget w, image_data *d)
{
    Dimension width = 0, height = 0;
    Arg args[2];
    XtSetArg(args[0], XmNwidth, &width);
    XtSetArg(args[1], XmNheight, &height);
    XtGetValues(w, args, 2);
    d->width = width;
    d->height = height;
}

void
init_data(Widget w, image_data *d)
{
    Display *dpy = XtDisplay(w);
    read_canvas_size(w, d);
    d->gc = XCreateGC(dpy, RootWindow(dpy, DefaultScreen(dpy)), 0, nullptr);
    d->pixmap = 0;
    d->canvas_ref = w;
}

static unsigned
pixmap_side(std::uint16_t canvas_side)
{
    return std::min<unsigned>(canvas_side, shown_side);
}

// Beyond the pixmap the canvas shows level 0, as the pixmap's own fill would.
static void
fill_beyond_pixmap(Widget w, const image_data *d, const XExposeEvent &e)
{
    Display *dpy = XtDisplay(w);
    const int pw = static_cast<int>(pixmap_side(d->width));
    const int ph = static_cast<int>(pixmap_side(d->height));
    XSetForeground(dpy, d->gc, color_pallet[0]);
    if (e.x + e.width > pw) {
        const int x = std::max(e.x, pw);
        XFillRectangle(dpy, XtWindow(w), d->gc, x, e.y, static_cast<unsigned>(e.x + e.width - x),
                       static_cast<unsigned>(e.height));
    }
    if (e.y + e.height > ph) {
        const int y = std::max(e.y, ph);
        XFillRectangle(dpy, XtWindow(w), d->gc, e.x, y, static_cast<unsigned>(e.width),
                       static_cast<unsigned>(e.y + e.height - y));
    }
}

void
redisplay(Widget w, XtPointer client_data, XtPointer call_data)
{
    auto *d = static_cast<image_data *>(client_data);
    auto *cbs = static_cast<XmDrawingAreaCallbackStruct *>(call_data);
    if (d->pixmap == 0 || cbs == nullptr || cbs->event == nullptr || cbs->event->type != Expose)
        return;
    const XExposeEvent &e = cbs->event->xexpose;
    XCopyArea(XtDisplay(w), d->pixmap, XtWindow(w), d->gc, e.x, e.y, static_cast<unsigned>(e.width),
              static_cast<unsigned>(e.height), e.x, e.y);
    fill_beyond_pixmap(w, d, e);
}

// A pixmap cannot have a zero side: a canvas without area keeps none until it has a size.
static void
rebuild_pixmap(Widget w, image_data *d)
{
    Display *dpy = XtDisplay(w);
    if (d->pixmap != 0)
        XFreePixmap(dpy, d->pixmap);
    d->pixmap = 0;
    if (d->width == 0 || d->height == 0)
        return;
    const unsigned pw = pixmap_side(d->width), ph = pixmap_side(d->height);
    d->pixmap = XCreatePixmap(dpy, RootWindow(dpy, DefaultScreen(dpy)), pw, ph,
                              static_cast<unsigned>(DefaultDepthOfScreen(XtScreen(w))));
    XSetForeground(dpy, d->gc, color_pallet[0]);
    XFillRectangle(dpy, d->pixmap, d->gc, 0, 0, pw, ph);
}

void
resize(Widget w, XtPointer client_data, XtPointer)
{
    auto *d = static_cast<image_data *>(client_data);
    read_canvas_size(w, d);
    xsize = d->height;
    ysize = d->width;
    if (XtIsRealized(w))
        XClearArea(XtDisplay(w), XtWindow(w), 0, 0, 0, 0, True);
    rebuild_pixmap(w, d);
    if (valid_flag)
        draw_image();
}

// The truncated level when it names a ramp entry; anything else (NaN included) shows as 0.
static int
shown_level(float v)
{
    if (v >= 0.0f && v < static_cast<float>(ramp_levels))
        return static_cast<int>(v);
    return 0;
}

void
name_data_file(const char *name)
{
    char *copy = strdup(name);
    if (copy == nullptr) {
        std::printf(" ERROR: Out of memory for the name of the data file.\n");
        std::fflush(stdout);
        std::exit(1);
    }
    std::free(plotfname);
    plotfname = copy;
}

void
draw_image()
{
    // resize left the canvas height in xsize and its width in ysize.
    prepare_plot(2 * xsize - 5, 2 * ysize - 30);
    if (plotfname == nullptr)
        name_data_file("test.dat");
    loadxyz(plotfname);
    for (int x = 0; x < ysize / 2; x++)
        for (int y = 0; y < xsize / 2; y++)
            draw_point(x, y, shown_level(image[2 * x][2 * y]));
}

void
draw_point(int x, int y, int level)
{
    Display *dpy = XtDisplay(canvas);
    if (level < 0 || level >= ramp_levels)
        level = 0;
    XSetForeground(dpy, data.gc, color_pallet[level]);
    if (data.pixmap != 0)
        XDrawPoint(dpy, data.pixmap, data.gc, x, y);
    if (XtIsRealized(canvas))
        XDrawPoint(dpy, XtWindow(canvas), data.gc, x, y);
}

void
create_image()
{
    draw_image();
}
