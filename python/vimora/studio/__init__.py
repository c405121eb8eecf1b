"""Vimora Studio: a local web page that sets the tuning file by eye, each
change re-run through the library on the photos of a folder."""
