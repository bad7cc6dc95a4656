# OpenCV from Python: cv2.imread, cv2.mean, cv2.add, cv2.imwrite.
# Usage: /usr/bin/python3 opencv.py IN OUT
import sys

import cv2

image = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
blue, green, red, _ = cv2.mean(image)
gray = (red + green + blue) / 3


def offset(mean):
    return max(-100, min(100, int((gray - mean) * 0.5)))


corrected = cv2.add(image, (offset(blue), offset(green), offset(red), 0))
params = [cv2.IMWRITE_JPEG_QUALITY, 90] if sys.argv[2].endswith((".jpg", ".jpeg")) else []
cv2.imwrite(sys.argv[2], corrected, params)
