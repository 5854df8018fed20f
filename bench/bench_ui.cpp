// Benchmarks of the X application on its own Xvfb: the transfer of the largest picture through
// draw_point (999 by 999 shown points), and a whole rendering of a 500 by 500 grid at that size,
// timed from the ReDraw handler's call to the last point reaching the server (XSync).
#include "render/plot_state.h"
#include "tests/support/scratch.h"
#include "tests/support/x_session.h"
#include "ui/viewer.h"

#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

constexpr int canvas_width = 1015; // 2 * 1015 - 30 and 2 * 1002 - 5 both pass the 1999 cap
constexpr int canvas_height = 1002;

xvfb_server server;

void
stop_server()
{
    stop_xvfb(&server);
}

// A shell holding only the canvas, wired as start-up wires the program's.
bool
make_canvas()
{
    static bool ready = false;
    if (ready)
        return true;
    if (!start_xvfb(&server, 24))
        return false;
    std::atexit(stop_server);
    setenv("DISPLAY", server.name().c_str(), 1);
    static char name[] = "bench_ui";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    Widget shell = XtInitialize(name, "Vistrel", nullptr, 0, &argc, argv);
    Arg size[2];
    XtSetArg(size[0], XmNwidth, canvas_width);
    XtSetArg(size[1], XmNheight, canvas_height);
    XtSetValues(shell, size, 2);
    canvas = XtCreateManagedWidget("canvas", xmDrawingAreaWidgetClass, shell, nullptr, 0);
    global_image_data = &data;
    load_rgb(canvas);
    init_data(canvas, &data);
    XtAddCallback(canvas, XmNexposeCallback, redisplay, &data);
    XtAddCallback(canvas, XmNresizeCallback, resize, &data);
    XtRealizeWidget(shell);
    resize(canvas, &data, nullptr); // the pixmap, without rendering
    ready = true;
    return true;
}

void
drain_events()
{
    XSync(XtDisplay(canvas), False);
    while (XtPending())
        XtProcessEvent(XtIMAll);
}

// Standard output to /dev/null while the readers and the renderer print, and back.
struct quiet_stdout {
    int saved = dup(1);
    quiet_stdout()
    {
        std::fflush(stdout);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~quiet_stdout()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void
BM_transfer_largest_picture(benchmark::State &state)
{
    if (!make_canvas()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    xsize = ysize = 1999;
    for (int r = 0; r < ysize; r++)
        for (int c = 0; c < xsize; c++)
            image[r][c] = static_cast<float>((r / 7 + c / 3) % 60);
    drain_events();
    for (auto _ : state) {
        for (int x = 0; x < ysize / 2; x++)
            for (int y = 0; y < xsize / 2; y++)
                draw_point(x, y, static_cast<int>(image[2 * x][2 * y]));
        XSync(XtDisplay(canvas), False);
    }
    state.counters["points"] = benchmark::Counter(
        999.0 * 999.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time: most of the work is the X server's.
BENCHMARK(BM_transfer_largest_picture)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// A smooth 500 by 500 Z-only grid, the surface that bench_render times at the largest extents.
std::string
write_grid_file(const scratch_dir &dir)
{
    std::string path = dir.file("grid500.dat");
    FILE *f = std::fopen(path.c_str(), "w");
    for (int j = 0; j < 500; j++) {
        for (int i = 0; i < 500; i++) {
            double x = i / 499.0, y = j / 499.0;
            float v = static_cast<float>(std::sin(5 * x) * std::cos(3.5 * y) + 0.6 * x * y);
            std::fprintf(f, "%.9g\n", v);
        }
        std::fprintf(f, "NEXT\n");
    }
    std::fclose(f);
    return path;
}

void
BM_redraw_500_by_500_grid(benchmark::State &state)
{
    if (!make_canvas()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    static scratch_dir dir("vistrel-bench");
    static std::string file = write_grid_file(dir);
    plotfname = const_cast<char *>(file.c_str());
    valid_flag = 1;
    quiet_stdout quiet;
    for (auto _ : state) {
        resize(canvas, &data, nullptr);
        XSync(XtDisplay(canvas), False);
        state.PauseTiming();
        drain_events();
        state.ResumeTiming();
    }
    valid_flag = 0;
}
BENCHMARK(BM_redraw_500_by_500_grid)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace
