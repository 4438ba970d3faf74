local n = tonumber(arg[1])
local L = {}
local x = 12345
for _ = 1, n do
  x = (x * 1103515245 + 12345) % 2147483648
  L[#L + 1] = x
end
table.sort(L)
local sum = 0
for i = 1, #L, 1000 do sum = sum + L[i] end
print(L[1] .. " " .. L[(n + 1) // 2] .. " " .. L[#L] .. " " .. sum)
