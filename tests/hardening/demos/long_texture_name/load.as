// A texture named by 100,000 characters: the stop names it by its start and its length, and the
// message keeps its end.
void init()
{
    string name = "x";
    for (int i = 0; i < 17; i++)
        name += name;
    string cut;
    substr(name, 0, 100000, cut);
    texture t = createTextureFromFile(cut + ".png");
}

void render(float t) {}
