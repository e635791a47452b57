// Times the start-up stages (window, shader programs, images, model) on the data/ tree
// of the working directory, and how the image stage divides among the images: each
// image's whole load, and the part of it spent decoding the file.
//
//   bench_startup [runs]     (default 5; the window opens once, the other stages run
//                             [runs] times; the engine's log goes to /dev/null)
#include "engine/engine.h"
#include "engine/clock.h"
#include "model/model.h"

#include <SOIL/SOIL.h>
#include <algorithm>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

static double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs one stage to its end, the driver's queued work included.
template <typename Stage> static double TimeMs(Stage stage)
{
  double start = 1000.0 * MonotonicSeconds();
  stage();
  glFinish();
  return 1000.0 * MonotonicSeconds() - start;
}

int main(int argc, char** argv)
{
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  if (runs < 1)
    runs = 1;

  // The figures go to the real standard output, the engine's log to /dev/null.
  fflush(stdout);
  FILE* out = fdopen(dup(1), "w");
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);

  // Each stage on its own, through the one start-up.
  auto stage = [&](int s) { return TimeMs([&] { RunStartupStages(s, s, 1, argv); }); };
  double window = stage(STAGE_BANNER) + stage(STAGE_WINDOW);

  std::vector<double> shaders, images, model;
  std::vector<std::vector<double>> load(NUM_IMAGES), decode(NUM_IMAGES);
  for (int r = 0; r < runs; r++) {
    shaders.push_back(stage(STAGE_PROGRAMS));
    images.push_back(stage(STAGE_IMAGES));
    model.push_back(stage(STAGE_MODEL));
    for (int i = 0; i < NUM_IMAGES; i++) {
      const char* path = startup_images[i].path;
      load[i].push_back(TimeMs([&] { LoadTexture(path); }));
      decode[i].push_back(TimeMs([&] {
        int w, h, channels;
        SOIL_free_image_data(SOIL_load_image(path, &w, &h, &channels, SOIL_LOAD_AUTO));
      }));
    }
  }
  fflush(stdout);

  double total_first = window + shaders[0] + images[0] + model[0];
  fprintf(out, "start-up stages, ms (first run; median of %d runs)\n", runs);
  fprintf(out, "  %-8s %9.2f  (once)         %5.1f%% of the first start-up\n", "window", window,
          100.0 * window / total_first);
  const struct {
    const char* name;
    const std::vector<double>* times;
  } kStages[] = {{"shaders", &shaders}, {"images", &images}, {"model", &model}};
  for (const auto& s : kStages)
    fprintf(out, "  %-8s %9.2f  (median %8.2f) %5.1f%% of the first start-up\n", s.name,
            (*s.times)[0], Median(*s.times), 100.0 * (*s.times)[0] / total_first);
  fprintf(out, "  %-8s %9.2f\n", "total", total_first);

  double images_total = 0;
  for (int i = 0; i < NUM_IMAGES; i++)
    images_total += Median(load[i]);
  fprintf(out, "\nimage stage per image, median ms (share of the stage; decoding's part of the load)\n");
  for (int i = 0; i < NUM_IMAGES; i++) {
    double l = Median(load[i]), d = Median(decode[i]);
    fprintf(out, "  %-28s %8.3f  %5.1f%%  decode %8.3f (%5.1f%%)\n", startup_images[i].path, l,
            100.0 * l / images_total, d, 100.0 * d / l);
  }
  fprintf(out, "  %-28s %8.3f\n", "sum", images_total);
  fclose(out);
  return 0;
}
