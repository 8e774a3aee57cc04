#pragma once
// The progress display shown while the demo prepares.

class IDirect3DDevice9;

// Reads the size of render target 0 and loads the two loader images.
void initLoadingScreen(IDirect3DDevice9* device);
// p in [0, 1]: the background fades from white to black while the bar grows. Escape ends the
// process with exit code 1.
void drawLoadingProgress(float p);
// Drops the two pictures while their data source still exists (tests start afresh with it).
void releaseLoadingScreen();
