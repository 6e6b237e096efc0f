// zavhspnf.h - writing the service point name file "HXSRVPNT.NAM".
//
// The file is replaced as a whole: the new name goes to a fresh temporary file
// beside it, which is then renamed over the old one. A reader never sees a
// half-written name, and a symbolic link planted at the name is replaced,
// never written through.
#ifndef ZAVHSPNF_H
#define ZAVHSPNF_H

// Replaces the file at `path` with exactly `text` (no line end); false when it
// could not be written (the old file is then left as it was).
bool zavReplaceFileAtomically(const char* path, const char* text);

#endif  // ZAVHSPNF_H
