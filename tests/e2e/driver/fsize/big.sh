# A program of 300 lines: its ucode, image and preprocessed text each take
# more than 20 KB.
echo 'procedure main()'
i=0
while [ $i -lt 300 ]; do
  echo "   write(\"line $i of a program with a large ucode file\")"
  i=$((i + 1))
done
echo 'end'
