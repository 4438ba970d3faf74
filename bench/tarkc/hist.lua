local n = tonumber(arg[1])
local h = {}
local x = 12345
for _ = 1, n do
  x = (x * 1103515245 + 12345) % 2147483648
  local k = x % 50021
  h[k] = (h[k] or 0) + 1
end
local keys, most, sum = 0, 0, 0
for k, c in pairs(h) do
  keys = keys + 1
  if c > most then most = c end
  sum = sum + k * c
end
print(keys .. " " .. most .. " " .. sum)
