// Runs every frame beside the hostile scene: the demo goes on.
void render(float t) { logPrint('tick '); }
