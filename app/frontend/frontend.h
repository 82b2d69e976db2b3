// The terminal front end: draws any open form into an in-memory screen grid,
// turns keys and mouse clicks into host input, runs the script mode and
// writes SVG snapshots. ncurses only copies the grid to the terminal.
#pragma once
