// Whether a name where something stands is that entry's own, or one that the
// file system takes for an entry spelled otherwise: one that does not tell
// case apart (exFAT and FAT drives, the SMB shares of Windows servers, a
// folder with case folding) answers for "readme" with the entry "README".
// Private to client/zadazav/local: asked by the operations that make a name
// (a folder, a link, the move of a new file) only where the system found the
// name taken, never for an item whose name is free.  A folder that tells
// case apart says so to one look at the name spelled otherwise; any other
// is read, which no other call tells.  Any thread; nothing is kept between
// calls.
#pragma once
#include <string>

class KLocalAnchor;

// The name of `item`, where something was found to stand: true when its
// folder holds no entry of exactly that name, with the entry that answers
// for it in *standing (the one whose name folds alike,
// KZadAzavUtils::FoldCase; "?" where none does, a spelling the file system
// folds in a way of its own).  False when the folder holds the name itself,
// or when its entries cannot be read: the caller then goes on as with the
// name's own entry.
bool KLocalNameTakenBy(const KLocalAnchor& item, std::string* standing);
