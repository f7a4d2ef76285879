#include "app/DownloadHooks.h"

DownloadHooks g_DownloadHooks;

void InstallDownloadHooks() {
  // The download thread, the series list and the export are connected here as they arrive;
  // until then the program runs with no download.
}
