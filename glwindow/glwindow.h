// Routines of glwindow's module that other modules may call.
#pragma once

// Prints the argument count, then every value that follows a "-c" option.
void doc_thongtin(int argc, char *argv[]);

// A window pixel column or row as GL's normalised device coordinate:
// -1 to +1 across the window, with y pointing up.
float x_thanh_glx(int x, int width);
float y_thanh_gly(int y, int height);
