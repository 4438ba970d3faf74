-- n coroutines made and kept alive at once (default 320000), then counted.
local n = tonumber(arg[1]) or 320000
local L = {}
for i = 1, n do L[i] = coroutine.create(function() return 1 end) end
print(#L)
