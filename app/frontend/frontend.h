// The terminal front end: draws any open form into an in-memory screen grid,
// turns keys and mouse clicks into host input, runs the script mode and
// writes SVG snapshots. ncurses only copies the grid to the terminal.
//
// The pieces, one header each:
//   screen.h    the grid of character cells with colours and attributes
//   formview.h  reading an open form's object tree (values, rows, names)
//   paint.h     drawing forms, the status and help lines and modal boxes
//   keys.h      key names, terminal codes and the keys the session receives
//   dump.h      the form's state as JSON (the script command `dump`)
//   svg.h       SVG snapshots at the exact twips layout
//   script.h    script mode: commands read from a file or standard input
//   terminal.h  the ncurses desktop
//   program.h   the `deals` program: options, set-up, the ways to run
// The front end owns nothing of the forms it shows: the session does.
#pragma once

#include "app/frontend/dump.h"
#include "app/frontend/formview.h"
#include "app/frontend/keys.h"
#include "app/frontend/paint.h"
#include "app/frontend/program.h"
#include "app/frontend/screen.h"
#include "app/frontend/script.h"
#include "app/frontend/svg.h"
#include "app/frontend/terminal.h"
