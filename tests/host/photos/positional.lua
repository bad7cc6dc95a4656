-- positional IN OUT: SaveBitmap with the quality as its third argument.
SaveBitmap(LoadBitmap(arg[1]), arg[2], 70)
