assert(type(ColorCorrection) == "function" and type(GetAutoColor) == "function")
print("ok")
