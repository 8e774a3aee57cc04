// An init function that never ends: only a stop from outside ends the load.
void init()
{
    logPrint("looping\n");
    int n = 0;
    while (true)
        n++;
}

void render(float t) { logPrint("rendered\n"); }
