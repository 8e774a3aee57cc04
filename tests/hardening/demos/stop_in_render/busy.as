// A render callback that never ends: only a stop from outside ends the run.
void render(float t)
{
    logPrint("looping\n");
    int n = 0;
    while (true)
        n++;
}
