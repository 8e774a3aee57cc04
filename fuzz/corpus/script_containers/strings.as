string s = 'ab'; for (int i = 0; i < 24; ++i) s += s; string t = s + s; string u; substr(s, 3, -1, u);
string w = u + 1.5; w += 7; logPrint('' + w.length());
