// The music and what the pictures follow: the kick (instrument 1) as a flash that decays in a
// quarter second, the kick band of the spectrum as a level, and the end of the demo once the
// module has played out.
extern global float kick = 0;
extern global float bass = 0;
extern global float shimmer = 0;
bool started = false;

void preRender(float t)
{
    if (!started) {
        started = true;
        startMusic("showcase.xm");
        // Playing from the middle (--start): the module follows the picture.
        if (t > 0.05f)
            seekMusic(t);
        musicSyncChannel(1);
    }
    float since, note, volume;
    kick = 0;
    if (musicChannelGetinfo(1, since, note, volume) == 1 && since >= 0)
        kick = max(0.0f, 1.0f - since / 0.25f);
    kick = kick * kick;
    bass = min(1.0f, musicGetSpectrumInfo(0, 256) * 4.0f);
    // Pad and lead (about 190 Hz to 1 kHz).
    shimmer = min(1.0f, musicGetSpectrumInfo(1, 24) * 6.0f);
}

void render(float t)
{
    if (t >= getTimeTag("end") + 0.05f)
        endDemo();
}
