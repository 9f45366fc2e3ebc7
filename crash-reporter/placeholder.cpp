// Replaced by the crash reporter's window and functions.
