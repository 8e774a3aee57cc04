// Two hundred scenes, each with an engine of its own: more than a small script budget holds.
float seen = 0;
void render(float t) { seen += t; }
