-- 10^6 coroutines made, run to their first value and dropped.
local sum = 0
for i = 1, 1000000 do
  local co = coroutine.wrap(function() coroutine.yield(i) end)
  sum = sum + co()
end
print(math.tointeger(sum))
