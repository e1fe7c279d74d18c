// Keeps each module library non-empty while its folders fill up.
