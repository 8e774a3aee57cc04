matrixStack m; for (int i = 0; i < 100; ++i) { m.push(); m.translate(1, 2, 3); } m.popAll(); m.pop(); m.pop();
vectorN g; for (int i = 0; i < 100000; ++i) g.push_back(i); g.copyN(5, 0, 99990);
