// Starts the music when the demo starts; the demo clock follows it from then on.
void begin()
{
    startMusic("music.wav");
}

void render(float t)
{
}
