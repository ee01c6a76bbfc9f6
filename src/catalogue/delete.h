/*
 * Removes marked catalogue records once the user confirms.
 */
#pragma once

/* Returns 1 after deleting, 0 when nothing is marked or the user declines. */
int deleteMarked();
