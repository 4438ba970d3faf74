local function evens(n)
  return coroutine.wrap(function()
    for i = 1, n do
      if i % 2 == 0 then coroutine.yield(i) end
    end
  end)
end
local s = 0
for v in evens(tonumber(arg[1])) do s = s + v end
print(s)
