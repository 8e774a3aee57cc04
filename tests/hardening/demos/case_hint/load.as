// Written on Windows: the folder holds tex/badge.png, the scriplet asks for another case.
void init()
{
    texture t = createTextureFromFile('TEX/Badge.PNG');
}

void render(float t) {}
