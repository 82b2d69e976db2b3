// SVG snapshots: a form as it looks now, as a picture at its exact twips
// layout.
//
// The picture's user units are twips: the viewBox is the shown page's size
// in twips and every rect stands where the object stands, so the layout is
// exact; the picture's size in pixels is the page at 1 twip = 1/15 px.
// Every object is one group `<g data-name="FULL NAME" data-class="CLASS">`
// (live records also `data-row`, counted from 1) holding a `<rect>` of the
// object's own place and its drawing: colours as fills, the frame styles
// as 3D edges (Inside3DFrame sunken: dark top and left; Outside3DFrame
// raised: dark bottom and right; as wide as frame.thickness, in twips),
// texts as `<text>` lines, radio buttons as circles. A list carries the
// marks the screen shows (`data-mark`): its current record ("current", a
// triangle at the right of the row), another user's lock ("locked", a red
// square at its left) and records it does not show ("more-before",
// "more-after", triangles in its right corners); an input field a grey
// edge. Texts are escaped, so the file is well-formed XML whatever the data
// holds.
#pragma once

#include <string>

#include "host/ui/object.h"
#include "host/ui/session.h"

namespace frontend {

// svgOf: the SVG document of the form whose form object is `root`.
std::string svgOf(host::Session& session, const host::Object& root);

// writeSvg: writes svgOf(...) to `path`, through a new file beside it that
// is renamed over `path` once complete, so `path` is either as it was or the
// whole picture. Refuses (refusedPictureTarget) to write over anything but a
// picture. False with `error` set when refused or when the file cannot be
// written; `path` is then as it was.
bool writeSvg(host::Session& session, const host::Object& root, const std::string& path, std::string& error);

// refusedPictureTarget: why a picture must not be written to `path` ("" when
// it may): a file of the SQLite database in the directory `database` (its
// tables, journals and lock files, whether or not they exist yet), something
// that is not a file, or a file that holds anything but an SVG picture.
std::string refusedPictureTarget(const std::string& database, const std::string& path);

// xmlEscape: `text` with &, <, >, " and ' escaped and the characters that XML
// does not allow dropped.
std::string xmlEscape(const std::string& text);

}  // namespace frontend
