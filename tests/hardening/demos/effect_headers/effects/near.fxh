dword tint = 0xFFFF00FF;
