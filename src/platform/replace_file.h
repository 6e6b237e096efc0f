// Whole-file replacement: the new content goes to a fresh temporary file
// beside the target, which is then renamed over it. A reader never sees a
// half-written file, and a symbolic link planted at the name is replaced,
// never written through. Used for the service point name file "HXSRVPNT.NAM".
#pragma once

// Replaces the file at `path` with exactly `text` (no line end); false when it
// could not be written (the old file is then left as it was).
bool zavReplaceFileAtomically(const char* path, const char* text);
