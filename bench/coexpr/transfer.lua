-- A producer coroutine hands 10^6 values to its consumer.
local function producer(n)
  return coroutine.wrap(function()
    for i = 1, n do coroutine.yield(i) end
  end)
end

local sum = 0
for v in producer(1000000) do sum = sum + v end
print(math.tointeger(sum))
