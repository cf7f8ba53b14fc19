// Watches the X root window until what it shows settles, and prints when it
// last changed. The benchmark starts this first, waits for its "ready" line,
// then starts the program under test: the last change before the screen
// stays still for the settle time is the moment the first screen is complete
// on screen (pixels, not a page event).
//
// A change of at most kCaretPixels pixels (a text caret blinking in a focused
// field) is not a change of what the screen shows: it neither counts as the
// last change nor keeps the screen from settling.
//
// Usage: screen_settle [settle_ms] [timeout_ms]
// Prints "ready" once the baseline is taken, then one JSON line
// {"last_change_ms": <CLOCK_MONOTONIC ms>, "changes": <n>, "settled": true|false}.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum { kCaretPixels = 96 };

// How many pixels differ between two images, stopping past `limit`.
static size_t changed_pixels(const char* a, const char* b, size_t size, size_t limit) {
  size_t n = 0;
  for (size_t i = 0; i + 4 <= size && n <= limit; i += 4) {
    if (memcmp(a + i, b + i, 4) != 0) ++n;
  }
  return n;
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  const double settle_ms = argc > 1 ? atof(argv[1]) : 1000.0;
  const double timeout_ms = argc > 2 ? atof(argv[2]) : 30000.0;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "screen_settle: cannot open the display\n");
    return 2;
  }
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const unsigned width = (unsigned)DisplayWidth(dpy, screen);
  const unsigned height = (unsigned)DisplayHeight(dpy, screen);
  if (!XShmQueryExtension(dpy)) {
    fprintf(stderr, "screen_settle: the X server has no MIT-SHM\n");
    return 2;
  }
  XShmSegmentInfo shm;
  XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), (unsigned)DefaultDepth(dpy, screen),
                                ZPixmap, NULL, &shm, width, height);
  const size_t size = (size_t)img->bytes_per_line * (size_t)img->height;
  shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  shm.shmaddr = img->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(dpy, &shm);
  shmctl(shm.shmid, IPC_RMID, NULL);
  char* last = malloc(size);
  if (!last || !XShmGetImage(dpy, root, img, 0, 0, AllPlanes)) {
    fprintf(stderr, "screen_settle: cannot read the screen\n");
    return 2;
  }
  memcpy(last, img->data, size);
  printf("ready\n");
  fflush(stdout);

  const double start = now_ms();
  double last_change = 0;
  int changes = 0;
  int settled = 0;
  for (;;) {
    const double t = now_ms();
    if (!XShmGetImage(dpy, root, img, 0, 0, AllPlanes)) break;
    if (memcmp(last, img->data, size) != 0 &&
        changed_pixels(last, img->data, size, kCaretPixels) > kCaretPixels) {
      memcpy(last, img->data, size);
      last_change = t;
      ++changes;
    } else if (changes > 0 && t - last_change >= settle_ms) {
      settled = 1;
      break;
    }
    if (t - start >= timeout_ms) break;
    struct timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  printf("{\"last_change_ms\": %.3f, \"changes\": %d, \"settled\": %s}\n", last_change, changes,
         settled ? "true" : "false");
  fflush(stdout);
  XShmDetach(dpy, &shm);
  shmdt(shm.shmaddr);
  XCloseDisplay(dpy);
  free(last);
  return settled ? 0 : 1;
}
