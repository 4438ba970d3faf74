-- Two coroutines pass a counter back and forth 10^6 times.
local echo = coroutine.wrap(function(v)
  while true do v = coroutine.yield(v) end
end)
local n, v = 1000000, 0
while v < n do v = echo(v + 1) end
print(v)
