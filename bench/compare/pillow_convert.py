"""Pillow's side of the comparison: open, convert to RGBA, save as PNG at Pillow's defaults."""
import sys

from PIL import Image

Image.open(sys.argv[1]).convert("RGBA").save(sys.argv[2], "PNG")
