// slow.wav: 2,000 samples at 1 Hz, 4 KB. At the mixing rate that is 2,000 s of sound, 700 MB
// decoded; only its first five minutes are.
void render(float t) {
    playSound("slow.wav");
    logPrint('tick ');
}
